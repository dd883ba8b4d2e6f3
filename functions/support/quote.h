// Quoted texts as the messages print them with %q: a double quote, the
// text with backslash escapes, a double quote.
//
// Inside, " and \ are preceded by a backslash; bell, backspace, form feed,
// newline, carriage return, tab and vertical tab become \a \b \f \n \r \t
// \v; any other byte below 0x20, 0x7F and every byte that is not part of
// valid UTF-8 become \x and two lowercase hex digits; any other character
// that is not printable (printable: letters, marks, numbers, punctuation,
// symbols and the ASCII space) becomes \u and four, or above U+FFFF \U and
// eight, lowercase hex digits.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

std::string quote(std::string_view s);

// The same form as a JavaScript string literal, for texts placed into page
// scripts. It differs only where JavaScript reads the escape otherwise:
// bell is \x07, a character above U+FFFF that is escaped becomes its
// surrogate pair (\ud83d\ude00 style), and a byte that is not valid UTF-8
// becomes \ufffd. Nothing inside can end the literal.
std::string jsQuote(std::string_view s);

// True when the code point is printable in the sense above.
bool isPrintable(char32_t r);

}  // namespace brovik
