#include "functions/support/escape.h"

#include <array>
#include <cstdint>

namespace brovik {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool pathKeeps(unsigned char c) {
  return unreserved(c) || c == '$' || c == '&' || c == '+' || c == '=' || c == ':' || c == '@';
}

template <class Keep>
std::string escape(std::string_view s, Keep keep) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      const char b[] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out.append(b, 3);
    }
  }
  return out;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escape(s, unreserved); }

std::string pathEscape(std::string_view s) { return escape(s, pathKeeps); }

}  // namespace brovik
