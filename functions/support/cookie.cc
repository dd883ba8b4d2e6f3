/*
 * Turns cookie text into name and value pairs, Unix times and SetCookie records. Both header
 * parsers cut at semicolons and split the pieces with pairOf; the Set-Cookie one then reads the
 * attributes, passing expires text through the date parser, which counts days with daysFromCivil.
 * Parsing works on views of the caller's text and keeps no state between calls. Attributes that
 * cannot be read are skipped without an error.
 */
#include "functions/support/cookie.h"

#include <array>
#include <cctype>

namespace brovik {
namespace {

constexpr int64_t kLatest = 253402300799;  // 9999-12-31T23:59:59Z

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The pieces of s between semicolons, each trimmed.
template <class F>
void eachPiece(std::string_view s, F f) {
  for (;;) {
    size_t semi = s.find(';');
    // Empty pieces are passed on too: "a=1;" gives "a=1" and then "", so the callback has to cope
    // with them.
    f(trim(s.substr(0, semi)));
    if (semi == std::string_view::npos) return;
    s.remove_prefix(semi + 1);
  }
}

// A name=value piece; without = the whole piece is the value.
CookiePair pairOf(std::string_view piece) {
  // Only the first = splits: "a=b=c" gives the name "a" and the value "b=c".
  size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return {"", std::string(piece)};
  return {std::string(trim(piece.substr(0, eq))), std::string(trim(piece.substr(eq + 1)))};
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool isDateDelimiter(unsigned char c) {
  // The colon, 0x3A, lies between two ranges, so "08:49:37" stays one token, while "06-Nov-94"
  // splits into three.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to `most` digits (at least `least`) at the start of t, which
// must end there or go on with a non-digit.
std::optional<int> leadingNumber(std::string_view t, size_t least, size_t most, size_t& used) {
  size_t n = 0;
  int v = 0;
  while (n < t.size() && isDigit(t[n])) {
    // One digit too many refuses the number rather than cutting it: "1994" is no day, and so is
    // left for the year.
    if (n == most) return std::nullopt;
    v = v * 10 + (t[n] - '0');
    n++;
  }
  if (n < least) return std::nullopt;
  used = n;
  return v;
}

}  // namespace

std::vector<CookiePair> parseCookieHeader(std::string_view header) {
  std::vector<CookiePair> pairs;
  eachPiece(header, [&](std::string_view piece) {
    if (!piece.empty()) pairs.push_back(pairOf(piece));
  });
  return pairs;
}

std::optional<int64_t> parseCookieDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  // Each token fills the first empty field it fits, tried as time, day, month, year. In "Sun, 06
  // Nov 1994 08:49:37 GMT", "Sun" and "GMT" fit none and are dropped; the rest gives 784111777.
  std::optional<int> hour, minute, second, day, month, year;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDateDelimiter(static_cast<unsigned char>(text[i]))) i++;
    size_t start = i;
    while (i < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[i]))) i++;
    std::string_view t = text.substr(start, i - start);
    if (t.empty()) continue;
    size_t used = 0;
    if (!hour) {
      // hh:mm:ss, each part of one or two digits.
      std::string_view rest = t;
      std::array<int, 3> hms{};
      bool ok = true;
      for (int k = 0; k < 3 && ok; k++) {
        auto v = leadingNumber(rest, 1, 2, used);
        if (!v || (k < 2 && (used >= rest.size() || rest[used] != ':'))) {
          ok = false;
          break;
        }
        hms[k] = *v;
        rest.remove_prefix(k < 2 ? used + 1 : used);
      }
      if (ok) {
        hour = hms[0];
        minute = hms[1];
        second = hms[2];
        continue;
      }
    }
    if (!day) {
      if (auto v = leadingNumber(t, 1, 2, used)) {
        day = *v;
        continue;
      }
    }
    if (!month && t.size() >= 3) {
      bool found = false;
      for (size_t m = 0; m < kMonths.size(); m++) {
        if (sameFold(t.substr(0, 3), kMonths[m])) {
          month = static_cast<int>(m) + 1;
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    if (!year) {
      if (auto v = leadingNumber(t, 2, 4, used)) year = *v;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned last = kDays[*month - 1] + (*month == 2 && isLeap(y) ? 1 : 0);
  // Dates outside the calendar are refused, not rolled over: 30 Feb does not become a day in
  // March.
  if (*day < 1 || static_cast<unsigned>(*day) > last || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return daysFromCivil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
         *minute * 60 + *second;
}

std::optional<SetCookie> parseSetCookie(std::string_view line, int64_t nowUnix) {
  size_t semi = line.find(';');
  CookiePair pair = pairOf(trim(line.substr(0, semi)));
  if (pair.name.empty() && pair.value.empty()) return std::nullopt;
  SetCookie c;
  c.name = std::move(pair.name);
  c.value = std::move(pair.value);
  std::optional<int64_t> expires, maxAge;
  if (semi != std::string_view::npos) {
    eachPiece(line.substr(semi + 1), [&](std::string_view av) {
      size_t eq = av.find('=');
      std::string_view name = trim(av.substr(0, eq));
      std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(av.substr(eq + 1));
      if (sameFold(name, "expires")) {
        if (auto t = parseCookieDate(value)) expires = t;
      } else if (sameFold(name, "max-age")) {
        std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
        if (digits.empty()) return;
        int64_t delta = 0;
        for (char ch : digits) {
          if (!isDigit(ch)) return;
          // Growth stops once delta reaches kLatest, so a long run of digits cannot overflow. The
          // loop still goes on, because a later non-digit voids the whole attribute.
          if (delta < kLatest) delta = delta * 10 + (ch - '0');
        }
        if (value.starts_with('-') || delta == 0) {
          maxAge = 0;
        } else {
          // Comparing with the room left before kLatest caps the sum: with nowUnix 1000, a max-age
          // of 60 gives 1060, and a huge one gives kLatest.
          maxAge = delta >= kLatest - nowUnix ? kLatest : nowUnix + delta;
        }
      } else if (sameFold(name, "domain")) {
        if (!value.empty()) c.domain = std::string(value);
      } else if (sameFold(name, "path")) {
        if (!value.empty()) c.path = std::string(value);
      } else if (sameFold(name, "secure")) {
        c.secure = true;
      } else if (sameFold(name, "httponly")) {
        c.httpOnly = true;
      }
    });
  }
  // max-age wins over expires whichever came first in the line; with neither, expires stays empty.
  c.expires = maxAge ? maxAge : expires;
  return c;
}

}  // namespace brovik
