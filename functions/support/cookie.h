// HTTP cookie headers as RFC 6265 lets browsers and servers write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brovik {

struct CookiePair {
  std::string name;
  std::string value;
  bool operator==(const CookiePair&) const = default;
};

// The pairs of a Cookie request header ("a=1; b=2"), in order: pieces
// between semicolons, split at their first = and trimmed of spaces and
// tabs. A piece without = is a value with an empty name, as browsers send
// a cookie that has no name; empty pieces are skipped.
std::vector<CookiePair> parseCookieHeader(std::string_view header);

// One Set-Cookie header line with the attributes it gives.
struct SetCookie {
  std::string name;
  std::string value;
  std::optional<std::string> path;
  std::optional<std::string> domain;
  // Seconds since 1970-01-01T00:00:00Z, from Max-Age when the line has a
  // valid one (it wins over Expires), else from a valid Expires. Limited
  // to the years 1601 to 9999.
  std::optional<int64_t> expires;
  bool httpOnly = false;
  bool secure = false;
  bool operator==(const SetCookie&) const = default;
};

// Parses a Set-Cookie line: the name=value before the first semicolon (a
// value with an empty name when it has no =), then the attributes, named
// in any case, the last of a kind winning. An Expires or Max-Age that
// cannot be read is left out; Max-Age counts from `nowUnix`, a value of 0
// or less (an expired cookie) giving 1970-01-01T00:00:00Z. Nothing when
// both name and value are empty.
std::optional<SetCookie> parseSetCookie(std::string_view line, int64_t nowUnix);

// A cookie date (the lenient grammar of RFC 6265 section 5.1.1, which
// takes "Wed, 21 Oct 2015 07:28:00 GMT" and its older variants) as
// seconds since the epoch; nothing when it is not a valid date.
std::optional<int64_t> parseCookieDate(std::string_view text);

}  // namespace brovik
