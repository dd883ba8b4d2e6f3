// Percent-escaping of URL parts.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

// A URL query component: ASCII letters, digits and - _ . ~ stay; a space
// becomes +; every other byte becomes %XX (uppercase hex).
std::string queryEscape(std::string_view s);

// A URL path segment: ASCII letters, digits, - _ . ~ and $ & + = : @ stay;
// every other byte (/ ; , ? and the space included) becomes %XX.
std::string pathEscape(std::string_view s);

}  // namespace brovik
