// What the cookies family reads in the page.
#pragma once

#include <string_view>

namespace brovik {

// The page's own address, whose cookies are meant when no other is given.
inline constexpr std::string_view kPageURL = "location.href";

}  // namespace brovik
