// Texts as a user reads them: ASCII letters in lower case, runs of white
// space (space, tab, line feed, carriage return, form feed) as one space.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

// A..Z as a..z; every other byte as it is.
std::string asciiLower(std::string_view s);

// Each run of white space made one space, none left at either end.
std::string collapseSpaces(std::string_view s);

}  // namespace brovik
