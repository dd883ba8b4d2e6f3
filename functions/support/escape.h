// Percent-escaping of URL parts, and texts kept to one line.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

// A URL query component: ASCII letters, digits and - _ . ~ stay; every
// other byte (the space included) becomes %XX (uppercase hex). A space is
// not written as "+": a reader that takes the query as it is (a browser's
// /json/new) would keep the "+".
std::string queryEscape(std::string_view s);

// A URL path segment: ASCII letters, digits, - _ . ~ and $ & + = : @ stay;
// every other byte (/ ; , ? and the space included) becomes %XX.
std::string pathEscape(std::string_view s);

// The inverse of queryEscape, as forms and query strings are written: a +
// becomes a space and %XX (either case of hex) the byte it names; a % not
// followed by two hex digits stays as it is.
std::string queryUnescape(std::string_view s);

// The same for the other parts of a URL (user information, path): a +
// stays a +.
std::string percentUnescape(std::string_view s);

// The text with its line breaks written as \n and \r, tabs as \t and every
// other byte below 0x20 and 0x7f as \x and two hex digits (\x1b), so that
// a message or a line of output quoting text from outside stays one line
// and sends nothing to the terminal but text.
std::string oneLine(std::string_view text);

}  // namespace brovik
