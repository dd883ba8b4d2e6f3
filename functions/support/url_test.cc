#include "functions/support/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brovik {
namespace {

// The parts in one line: scheme|userinfo@|host|[literal]|:port|path|?query|#fragment,
// a part left out when absent.
std::string parts(const URL& u) {
  std::string s(u.scheme);
  s += "|";
  if (u.hasAuthority) {
    s += "//";
    if (u.hasUserinfo) s += std::string(u.userinfo) + "@";
    s += u.hostIsIPLiteral ? "[" + std::string(u.host) + "]" : std::string(u.host);
    if (u.hasPort) s += ":" + std::string(u.port);
  }
  s += "|" + std::string(u.path);
  if (u.hasQuery) s += "|?" + std::string(u.query);
  if (u.hasFragment) s += "|#" + std::string(u.fragment);
  return s;
}

TEST(ParseURL, SplitsWhatIsWritten) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"ws://localhost:9222/devtools/page/AB12", "ws|//localhost:9222|/devtools/page/AB12"},
      {"ws://127.0.0.1/x", "ws|//127.0.0.1|/x"},
      {"ws://h:", "ws|//h:|"},
      {"ws://h", "ws|//h|"},
      {"ws://", "ws|//|"},
      {"WS+x.y-z://h/", "WS+x.y-z|//h|/"},
      {"ws://u:p%41@h:1/a%20b/?q=1&r=/?#f/?", "ws|//u:p%41@h:1|/a%20b/|?q=1&r=/?|#f/?"},
      {"ws://[::1]:9222/p", "ws|//[::1]:9222|/p"},
      {"ws://[::1]/p", "ws|//[::1]|/p"},
      {"ws://[2001:db8::7]", "ws|//[2001:db8::7]|"},
      {"ws://[1:2:3:4:5:6:7:8]", "ws|//[1:2:3:4:5:6:7:8]|"},
      {"ws://[::ffff:192.0.2.1]", "ws|//[::ffff:192.0.2.1]|"},
      {"ws://[1:2:3:4:5:6:1.2.3.4]", "ws|//[1:2:3:4:5:6:1.2.3.4]|"},
      {"ws://[::]", "ws|//[::]|"},
      {"ws://[v7.a:b!]", "ws|//[v7.a:b!]|"},
      {"ws://h//a//", "ws|//h|//a//"},
      {"ws://h?", "ws|//h||?"},
      {"ws://h#", "ws|//h||#"},
      {"about:blank", "about||blank"},
      {"mailto:a@b", "mailto||a@b"},
      {"/devtools/page/x", "||/devtools/page/x"},
      {"a/b:c", "||a/b:c"},
      {"//h:1", "|//h:1|"},
      {"", "||"},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error().message();
    EXPECT_EQ(parts(*u), c.want) << c.in;
  }
}

TEST(ParseURL, RefusesAtTheFirstByteThatDoesNotFit) {
  struct Case {
    std::string_view in;
    size_t at;
  } cases[] = {
      {"ws://a b/", 6},
      {"ws://[bad", 9},
      {"ws://[::1/x", 9},
      {"ws://[::1]x", 10},
      {"ws://[g::1]", 6},
      {"ws://[1:2:3:4:5:6:7:8:9]", 23},
      {"ws://[1::2::3]", 13},
      {"ws://[:::]", 9},
      {"ws://[1:2:3:4:5:6:7:1.2.3.4]", 27},
      {"ws://[::256.0.0.1]", 17},
      {"ws://[::01.2.3.4]", 16},
      {"ws://[]", 6},
      {"ws://[v.x]", 9},
      {"ws://h:9x/", 8},
      {"ws://h:1:2", 8},
      {"ws://a@b@c", 8},
      {"ws://h/%zz", 8},
      {"ws://h/%a", 9},
      {"ws://h/a b", 8},
      {"ws://h/?a b", 9},
      {"ws://h/#a#b", 9},
      {"ws://h/\"", 7},
      {"ws://h/\xc3\xa9", 7},
      {"1a:b", 2},
      {":x", 0},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_FALSE(u.has_value()) << c.in << " reads as " << parts(*u);
    EXPECT_EQ(u.error().message(), "invalid URL at byte " + std::to_string(c.at)) << c.in;
  }
}

TEST(QueryPairs, FromBrowserURLs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view url;
    std::string_view query;
    Pairs pairs;
  } cases[] = {
      {"http://h/p", "", {}},
      {"http://h/p?", "", {}},
      {"http://h/p?a=1&b=two%20words&c=x%26y&d=", "a=1&b=two%20words&c=x%26y&d=",
       {{"a", "1"}, {"b", "two words"}, {"c", "x&y"}, {"d", ""}}},
      {"http://h/?flag&&=v&k=a=b", "flag&&=v&k=a=b", {{"flag", ""}, {"", "v"}, {"k", "a=b"}}},
      {"http://h/?q=a+b%2Bc#frag?x=1", "q=a+b%2Bc", {{"q", "a b+c"}}},
      {"http://h/#f?x", "", {}},
      {"http://h/?a=1&a=2&", "a=1&a=2&", {{"a", "1"}, {"a", "2"}}},
      {"http://h/?x={|}", "x={|}", {{"x", "{|}"}}},
      {"http://h/?%C3%A9=%E2%82%AC", "%C3%A9=%E2%82%AC", {{"é", "€"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlQuery(c.url), c.query) << c.url;
    EXPECT_EQ(queryPairs(urlQuery(c.url)), c.pairs) << c.url;
  }
}

}  // namespace
}  // namespace brovik
