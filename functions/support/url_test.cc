/*
 * Drives the URL functions through tables of inputs: accepted references with the parts they split
 * into, refused ones with the byte offset reported, query strings with their decoded pairs, and
 * addresses that carry secrets. The helper parts() flattens a parsed URL to one line, so that a
 * row can state the whole split as a string. The address tests cover what may be shown in a
 * message, where an '@' is allowed, and how credentials are encoded.
 */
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
    // This has to stop the test on failure, because the next line dereferences u.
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
    // The query still encoded, as urlQuery returns it. Splitting has to come before decoding: in
    // "c=x%26y" the escaped & belongs to the value, and decoding first would cut the pair there.
    std::string_view query;
    // A vector rather than a map, because order and repeated names count: "a=1&a=2&" yields both
    // pairs.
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

// Addresses with secrets: what a message may show of them, parsed or not.
// A password may hold '/', '?' or '#', so nothing before the last '@' is
// ever shown, nor anything from a '?' or '#' on.
TEST(Address, ShownWithoutSecrets) {
  struct Case {
    // A row whose text does not start with a scheme and "://" expects an empty schemeHost, yet
    // what precedes its last '@' must still be missing from shown.
    std::string_view in, shown, schemeHost;
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/AB", "ws://127.0.0.1:9222/devtools/page/AB", "ws://127.0.0.1"},
      {"wss://user:s3cret@h/x?token=s#frag", "wss://h/x", "wss://h"},
      {"user:s3cret@h/devtools/browser", "h/devtools/browser", ""},
      {"ws:/user:s3cret@h:1/x", "h:1/x", ""},
      {"ws//user:s3cret@h/x", "h/x", ""},
      {"ws://user:s3/cr/et@h:1/x", "ws://h:1/x", "ws://h"},
      {"ws://user:s3cr?et@h/x", "ws://", "ws://"},
      {"ws://user:s3cr#et@h/x", "ws://", "ws://"},
      {"wss://a@b@h?x", "wss://h", "wss://h"},
      {"wss://h/p@q?x=@", "wss://", "wss://"},
      {"http://[::1]:4444/wd", "http://[::1]:4444/wd", "http://[::1]"},
      {"not a url?secret", "not a url", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactAddress(c.in), c.shown) << c.in;
    EXPECT_EQ(addressSchemeAndHost(c.in), c.schemeHost) << c.in;
    // The longer passwords in the table begin with s3, so this looks for a leak independently of
    // the expected strings.
    EXPECT_EQ(redactAddress(c.in).find("s3"), std::string::npos) << c.in;
  }
}

TEST(Address, AtSignOnlyBeforeTheHost) {
  // The escaped %40 passes because the parts are checked as written, without decoding.
  for (std::string_view ok : {"ws://u:p@h:1/x?y=%40", "http://h/wd", "wss://h"}) {
    EXPECT_TRUE(parseAddress(ok).has_value()) << ok;
  }
  // These four parse under parseURL, so it is the '@' rule that refuses them. "u:p@h" reads as
  // scheme u with path p@h.
  for (std::string_view bad : {"ws://us/er:p@h/x", "ws://h/x?mail=a@b", "ws://h/x#a@b", "u:p@h"}) {
    auto u = parseAddress(bad);
    ASSERT_FALSE(u.has_value()) << bad;
    EXPECT_EQ(u.error().message(), "@ fuera de la informacion de usuario (escribala %40)") << bad;
  }
}

TEST(Address, BasicCredentialsAreDecoded) {
  struct Case {
    // Decoding comes before Base64, so the %3A of the second row turns into a colon inside the
    // password. HTTP Basic ends the user name at the first colon, so the password may hold more of
    // them.
    std::string_view userinfo, header;
  } cases[] = {
      {"user:pa%20ss", "Basic dXNlcjpwYSBzcw=="},  // user:pa ss
      {"us%40er:p%3Ass", "Basic dXNAZXI6cDpzcw=="},  // us@er:p:ss
      {"user", "Basic dXNlcjo="},                    // user:
      {"a:b", "Basic YTpi"},
  };
  for (const auto& c : cases) EXPECT_EQ(basicAuthorization(c.userinfo), c.header) << c.userinfo;
}

}  // namespace
}  // namespace brovik
