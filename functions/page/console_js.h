// What the console family reads in the page.
#pragma once

#include <string_view>

namespace brovik {

// The page's clock in milliseconds since 1970, the clock the browser
// stamps console messages with.
inline constexpr std::string_view kPageNow = "Date.now()";

}  // namespace brovik
