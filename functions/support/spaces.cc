/*
 * Both functions copy byte by byte and touch only ASCII characters, so multi-byte UTF-8 characters
 * pass through whole.
 */
#include "functions/support/spaces.h"

namespace brovik {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string collapseSpaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      // Noted here and written before the next kept byte, so trailing space never appears.
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

}  // namespace brovik
