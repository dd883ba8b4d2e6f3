// Cookies as cookies.txt lines.

#include "functions/page/cookies.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(NetscapeCookies, OneLinePerCookie) {
  struct Case {
    CdpCookie cookie;
    std::string line;
  } cases[] = {
      // A host-only session cookie: not for subdomains, expiry 0.
      {{"sid", "abc", "127.0.0.1", "/", -1, false, false, true, ""}, "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n"},
      // A domain cookie applies to subdomains; fractions of a second are dropped.
      {{"k", "v", ".example.com", "/a", 1767225600.75, false, true, false, "Lax"},
       ".example.com\tTRUE\t/a\tTRUE\t1767225600\tk\tv\n"},
      {{"h", "x y", "localhost", "/", 2000000000, true, false, false, "Strict"},
       "#HttpOnly_localhost\tFALSE\t/\tFALSE\t2000000000\th\tx y\n"},
      // A session cookie stays one whatever its expiry says.
      {{"s", "", "a.test", "/", 1234, false, false, true, ""}, "a.test\tFALSE\t/\tFALSE\t0\ts\t\n"},
      {{"far", "1", "a.test", "/", 1e300, false, false, false, ""},
       "a.test\tFALSE\t/\tFALSE\t9223372036854775807\tfar\t1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(netscapeCookies({c.cookie}), "# Netscape HTTP Cookie File\n" + c.line) << c.cookie.name;
  }
  EXPECT_EQ(netscapeCookies({}), "# Netscape HTTP Cookie File\n");
  EXPECT_EQ(netscapeCookies({cases[0].cookie, cases[2].cookie}),
            "# Netscape HTTP Cookie File\n" + cases[0].line + cases[2].line);
}

}  // namespace
}  // namespace brovik
