/*
 * Percent-escapes text for URLs, reverses it, and makes control characters visible for one-line
 * output. Both escapers share one loop and differ only in the predicate for the bytes they keep;
 * both unescapers share another and differ only in how they treat a plus sign. All of them work
 * byte by byte, so a multi-byte UTF-8 character becomes several %XX groups.
 */
#include "functions/support/escape.h"

#include <array>
#include <cstdint>

namespace brovik {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The slash is not kept, so a path escaped as a whole loses its separators: "a/b" becomes "a%2Fb".
bool pathKeeps(unsigned char c) {
  return unreserved(c) || c == '$' || c == '&' || c == '+' || c == '=' || c == ':' || c == '@';
}

template <class Keep>
std::string escape(std::string_view s, Keep keep) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    // Without the cast a byte from 0x80 up could be negative and index outside kHex.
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

// A space becomes %20 and a plus %2B, so queryUnescape, which reads + as a space, still restores
// the text.
std::string queryEscape(std::string_view s) { return escape(s, unreserved); }

std::string pathEscape(std::string_view s) { return escape(s, pathKeeps); }

namespace {

// %XX (either case of hex) becomes the byte it names, a % not followed by
// two hex digits stays; with plusIsSpace a + becomes a space.
std::string unescape(std::string_view s, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (plusIsSpace && s[i] == '+') {
      // Only a literal + turns into a space; %2B takes the next branch and stays a plus.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      // Skips the two digits, so decoded bytes aren't scanned again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string queryUnescape(std::string_view s) { return unescape(s, true); }

// The counterpart of pathEscape, which leaves + as it is; queryUnescape would turn that into a
// space.
std::string percentUnescape(std::string_view s) { return unescape(s, false); }

// Bytes from 0x80 up pass through, keeping UTF-8 readable. A backslash isn't doubled, so a newline
// and a written \n look alike in the result.
std::string oneLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      line += "\\n";
    } else if (ch == '\r') {
      line += "\\r";
    } else if (ch == '\t') {
      line += "\\t";
    } else if (b < 0x20 || b == 0x7f) {
      line += "\\x";
      line += kHex[b >> 4];
      line += kHex[b & 15];
    } else {
      line += ch;
    }
  }
  return line;
}

}  // namespace brovik
