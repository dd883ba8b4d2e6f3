/*
 * Converts between UTF-8 bytes and code points, one character at a time. decodeRune picks the
 * sequence length from the first byte and checks the following bytes before combining their
 * payload bits; appendRune does the reverse. Neither reports an error: bytes or code points that
 * are not valid turn into U+FFFD.
 */
#include "functions/support/utf8.h"

namespace brovik {

namespace {

// The length is 1 even when more bytes were examined, so a caller advancing by len skips one bad
// byte and can resume decoding at the next.
constexpr Rune kBad{0xFFFD, 1};

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune decodeRune(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xC2) return kBad;  // continuation byte or overlong two-byte lead
  if (b0 < 0xE0) {
    if (n < 2 || !isCont(p[1])) return kBad;
    return {char32_t(b0 & 0x1F) << 6 | (p[1] & 0x3F), 2};
  }
  if (b0 < 0xF0) {
    if (n < 3) return kBad;
    // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !isCont(p[2])) return kBad;
    // Four bits come from the lead and six from each continuation byte: E2 82 AC gives 0x2000 |
    // 0x80 | 0x2C = 0x20AC.
    return {char32_t(b0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
  }
  if (b0 < 0xF5) {
    if (n < 4) return kBad;
    // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (up to U+10FFFF).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !isCont(p[2]) || !isCont(p[3])) return kBad;
    return {char32_t(b0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                (p[3] & 0x3F),
            4};
  }
  return kBad;
}

void appendRune(std::string& out, char32_t cp) {
  // The replacement is made before the length is chosen, so a bad code point takes the three-byte
  // branch and is written as EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | (cp >> 12)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[] = {static_cast<char>(0xF0 | (cp >> 18)),
                      static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace brovik
