/*
 * Checks the three cookie parsers against tables of input and wanted result, one table and one
 * loop per test. Expectations don't stop the loop and print the input, so one run shows all the
 * failing rows. Results are compared with the structs' own defaulted operator==, which covers
 * every field, so a Set-Cookie row also asserts that the attributes it leaves out stay unset. The
 * tests share no state.
 */
#include "functions/support/cookie.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

// Blanks around a name or value go, those inside a value stay. Quotes group nothing: the semicolon
// between them still ends the piece, and the rest, having no =, gets an empty name. A repeated
// name gives two pairs.
TEST(CookieHeader, PairsInOrder) {
  using Pairs = std::vector<CookiePair>;
  struct Case {
    std::string_view in;
    Pairs want;
  } cases[] = {
      {"", {}},
      {"a=1", {{"a", "1"}}},
      {"a=1; b=two words;c=", {{"a", "1"}, {"b", "two words"}, {"c", ""}}},
      {" a = 1 ;\tb=2\t", {{"a", "1"}, {"b", "2"}}},
      {"tok=x=y==", {{"tok", "x=y=="}}},
      {"nameless; a=1", {{"", "nameless"}, {"a", "1"}}},
      {";; a=1;", {{"a", "1"}}},
      {"q=\"quoted; not split\"", {{"q", "\"quoted"}, {"", "not split\""}}},
      {"a=1; a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCookieHeader(c.in), c.want) << c.in;
}

// The first four rows spell one instant in four ways. Two-digit years go to either century: 15 is
// 2015, 70 is 1970. The rows for 1601 and 9999 sit on the ends of the accepted range, and one
// second before 1601 gives nothing.
TEST(CookieDate, LenientForms) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
      {"Wed Oct 21 07:28:00 2015", 1445412480},
      {"21 october 2015 7:28:0", 1445412480},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 01-Jan-70 00:00:01 GMT", 1},
      {"Sat, 01 Jan 2000 00:00:00 GMT", 946684800},
      {"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
      {"Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt},
      {"Thu, 29 Feb 2029 12:00:00 GMT", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 07:60:00 GMT", std::nullopt},
      {"Wed, 21 Foo 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015", std::nullopt},
      {"Wed, 21 Oct 07:28:00 GMT", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCookieDate(c.in), c.want) << c.in;
}

TEST(SetCookieLine, NameValueAndAttributes) {
  // Fixed, so Max-Age rows have exact results: Max-Age=60 gives 1700000060.
  constexpr int64_t now = 1700000000;
  using Text = std::optional<std::string>;
  auto sc = [](std::string n, std::string v, Text path = {}, Text domain = {}, std::optional<int64_t> expires = {},
               bool httpOnly = false, bool secure = false) {
    // Filled by position: path and domain share a type, as do httpOnly and secure, so reordering
    // those members of SetCookie would still compile and swap their meaning here.
    return SetCookie{std::move(n), std::move(v), std::move(path), std::move(domain), expires, httpOnly, secure};
  };
  // A Max-Age too large for int64_t still counts and is held at the end of 9999, while 1x, an
  // empty value and +1 are unreadable and leave expires unset. An empty Path or Domain counts as
  // not given.
  struct Case {
    std::string_view in;
    std::optional<SetCookie> want;
  } cases[] = {
      {"a=1", sc("a", "1")},
      {" a = 1 ", sc("a", "1")},
      {"id=x=y; Path=/p; Domain=.example.test; Secure; HttpOnly",
       sc("id", "x=y", "/p", ".example.test", std::nullopt, true, true)},
      {"a=1; path=/x; PATH=/y; secure; httponly=whatever", sc("a", "1", "/y", std::nullopt, std::nullopt, true, true)},
      {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", sc("a", "1", std::nullopt, std::nullopt, 1445412480)},
      {"a=1; Expires=soon", sc("a", "1")},
      // Max-Age wins over Expires, in either order.
      {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", sc("a", "1", {}, {}, now + 60)},
      {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60", sc("a", "1", {}, {}, now + 60)},
      {"a=1; Max-Age=0", sc("a", "1", {}, {}, 0)},
      {"a=1; Max-Age=-5", sc("a", "1", {}, {}, 0)},
      {"a=1; Max-Age=99999999999999999999", sc("a", "1", {}, {}, 253402300799)},
      {"a=1; Max-Age=1x; Max-Age=; Max-Age=+1", sc("a", "1")},
      {"a=1; Path=; Domain=", sc("a", "1")},
      {"a=1; SameSite=Lax; Priority=High", sc("a", "1")},
      {"nameless", sc("", "nameless")},
      {"=v", sc("", "v")},
      {"", std::nullopt},
      {" = ; Path=/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSetCookie(c.in, now), c.want) << c.in;
}

}  // namespace
}  // namespace brovik
