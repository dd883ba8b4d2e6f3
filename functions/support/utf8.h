// UTF-8 decoding of one character at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brovik {

// Decodes the character at the start of s (s must not be empty). Returns
// the code point and its length in bytes; a byte that does not begin a
// valid UTF-8 sequence (bad lead byte, bad continuation, overlong form,
// surrogate, above U+10FFFF, truncated) gives U+FFFD with length 1.
struct Rune {
  char32_t cp;
  size_t len;
};
Rune decodeRune(std::string_view s);

// Appends the UTF-8 encoding of cp.
void appendRune(std::string& out, char32_t cp);

}  // namespace brovik
