// What the evaluate family reads in the page.
#pragma once

#include <string_view>

namespace brovik {

// The serialised HTML of the whole document (without its doctype).
inline constexpr std::string_view kDocumentHTML = "document.documentElement.outerHTML";

}  // namespace brovik
