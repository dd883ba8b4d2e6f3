#include "functions/support/quote.h"

#include "functions/support/utf8.h"

namespace brovik {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char prefix, uint32_t v, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

std::string quoteImpl(std::string_view s, bool js) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of printable ASCII other than " and \ are copied whole.
    size_t j = i;
    while (j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++j;
    }
    out.append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;

    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += js ? "\\x07" : "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default: appendHex(out, 'x', c, 2); break;  // other controls and DEL
      }
      continue;
    }
    const Rune r = decodeRune(s.substr(i));
    if (r.cp == 0xFFFD && r.len == 1) {
      // A JavaScript string holds no stray bytes; it gets what a JSON
      // transport would make of one.
      if (js) {
        appendHex(out, 'u', 0xFFFD, 4);
      } else {
        appendHex(out, 'x', c, 2);
      }
    } else if (isPrintable(r.cp)) {
      out.append(s.data() + i, r.len);
    } else if (r.cp < 0x10000) {
      appendHex(out, 'u', r.cp, 4);
    } else if (js) {
      // JavaScript has no \U escape: write the surrogate pair.
      appendHex(out, 'u', 0xD800 + ((r.cp - 0x10000) >> 10), 4);
      appendHex(out, 'u', 0xDC00 + ((r.cp - 0x10000) & 0x3FF), 4);
    } else {
      appendHex(out, 'U', r.cp, 8);
    }
    i += r.len;
  }
  out += '"';
  return out;
}

}  // namespace

std::string quote(std::string_view s) { return quoteImpl(s, false); }

std::string jsQuote(std::string_view s) { return quoteImpl(s, true); }

}  // namespace brovik
