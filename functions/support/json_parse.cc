#include "functions/support/json_parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "functions/support/json_parse_internal.h"

namespace brovik {
namespace json_internal {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits from i: 00e9 gives 14*16 + 9 = 233. On false, out may hold a partial
// value.
bool readHex4(std::string_view s, size_t i, char32_t& out) {
  if (i + 4 > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < 4; k++) {
    int h = hexValue(s[i + k]);
    if (h < 0) return false;
    out = out * 16 + static_cast<char32_t>(h);
  }
  return true;
}

bool haveAvx2() {
#if defined(__x86_64__)
  // Asked once and kept. All four features must be present, since an instruction the processor
  // lacks would end the program.
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul");
  return yes;
#else
  return false;
#endif
}

}  // namespace

bool parseNumber(std::string_view t, double& out) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') i++;
  if (i < t.size() && t[i] == '0') {
    i++;
  } else if (digits() == 0) {
    return false;
  }
  if (i == t.size() && t.size() - (t[0] == '-') <= 15) {
    // An integer of at most 15 digits: exact as a double, read directly
    // (most numbers in CDP answers are node indexes and ids).
    int64_t n = 0;
    for (size_t k = t[0] == '-'; k < t.size(); k++) n = n * 10 + (t[k] - '0');
    out = t[0] == '-' ? -static_cast<double>(n) : static_cast<double>(n);
    return true;
  }
  if (i < t.size() && t[i] == '.') {
    i++;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
    if (digits() == 0) return false;
  }
  if (i != t.size()) return false;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && ptr == t.data() + t.size();
}

bool unescapeInto(Storage& st, std::string_view s, std::string_view& out) {
  // Requires s to be a view into st.text; the offset turns its read-only pointer into a writable
  // one.
  char* const base = st.text.data() + (s.data() - st.text.data());
  char* w = base;
  size_t i = 0;
  auto put = [&w](char c) { *w++ = c; };
  while (i < s.size()) {
    const void* bs = std::memchr(s.data() + i, '\\', s.size() - i);
    size_t run = bs ? static_cast<size_t>(static_cast<const char*>(bs) - s.data()) - i : s.size() - i;
    // The write position never passes the read position.
    if (w != s.data() + i) std::memmove(w, s.data() + i, run);
    w += run;
    i += run;
    if (i >= s.size()) break;
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': put('"'); break;
      case '\\': put('\\'); break;
      case '/': put('/'); break;
      case 'b': put('\b'); break;
      case 'f': put('\f'); break;
      case 'n': put('\n'); break;
      case 'r': put('\r'); break;
      case 't': put('\t'); break;
      case 'u': {
        char32_t cp;
        if (!readHex4(s, i, cp)) return false;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          char32_t lo;
          // A valid pair is joined: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
          // Otherwise i stays put, so whatever follows the lone half is still read on its own.
          if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' && readHex4(s, i + 2, lo) && lo >= 0xDC00 &&
              lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        // At most 4 bytes written for at least 6 read.
        if (cp < 0x80) {
          put(static_cast<char>(cp));
        } else if (cp < 0x800) {
          put(static_cast<char>(0xC0 | (cp >> 6)));
          put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          put(static_cast<char>(0xE0 | (cp >> 12)));
          put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          put(static_cast<char>(0xF0 | (cp >> 18)));
          put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          put(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        break;
      }
      default:
        return false;
    }
  }
  out = std::string_view(base, static_cast<size_t>(w - base));
  return true;
}

// The length of the first JSON value of s with the white space before it,
// found by matching brackets outside strings; s.size() when it cannot tell.
size_t firstValueLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  // Only objects and arrays are measured; a bare number or string leaves the whole text to the
  // parser.
  if (i >= s.size() || (s[i] != '{' && s[i] != '[')) return s.size();
  int depth = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      // A backslash also skips the character after it, so an escaped quote does not end the
      // string. Brackets inside do not count: {"a":"}"} x gives 9.
      for (i++; i < s.size() && s[i] != '"'; i++) {
        if (s[i] == '\\') i++;
      }
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      // Bracket kinds are not compared, so [} counts as closed here.
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

}  // namespace json_internal

Result<JsonDoc> parseJson(std::string&& text, bool firstValueOnly) {
  using namespace json_internal;
  // The arena's first block: room for the values of a text of this size
  // (decoded values take about three bytes for each byte of their text),
  // at most 32 MiB; what is not touched of a large block costs no memory,
  // and a text of more values than that takes further blocks.
  auto st = std::make_shared<Storage>(std::clamp<size_t>(text.size() * 3, 256, size_t{32} << 20));
  // Moved before any view into it is taken: a short text may live inside
  // the string object itself.
  st->text = std::move(text);
  size_t len = st->text.size();
  std::string rest;
  if (firstValueOnly) {
    // Only the first value counts: cut the text after it (found by a scan
    // that matches brackets, so a body that is one value is taken whole).
    size_t n = firstValueLength(st->text);
    if (n < len) {
      rest = st->text.substr(n);
      st->text.resize(n);
      len = n;
    }
  }
  if (st->text.capacity() < len + kJsonPadding) st->text.reserve(len + kJsonPadding);
  auto root = haveAvx2() ? parseAvx2(*st, firstValueOnly) : parseGeneric(*st, firstValueOnly);
  if (!root) {
    text = std::move(st->text);
    text += rest;
    return std::unexpected(root.error());
  }
  return JsonDoc(std::move(*root), std::move(st));
}

Result<JsonDoc> parseJson(std::string_view text, bool firstValueOnly) {
  std::string buf;
  // Reserves the padding up front, so the other overload need not grow the copy.
  buf.reserve(text.size() + kJsonPadding);
  buf.assign(text);
  return parseJson(std::move(buf), firstValueOnly);
}

std::span<char> writableText(JsonDoc& doc, std::string_view text) {
  using json_internal::Storage;
  // With a second owner, a write would show through the other copy too, so the span is empty. It
  // is also empty for text that lies outside this storage.
  if (!doc.storage || doc.storage.use_count() != 1) return {};
  // Casting const away is valid because parseJson creates the Storage as a non-const object.
  auto* st = const_cast<Storage*>(static_cast<const Storage*>(doc.storage.get()));
  const char* b = st->text.data();
  if (text.data() >= b && text.data() + text.size() <= b + st->text.size()) {
    return std::span<char>(st->text.data() + (text.data() - b), text.size());
  }
  return {};
}

}  // namespace brovik
