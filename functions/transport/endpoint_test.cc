// WebSocket addresses and the endpoint read from the connection flags.

#include "functions/transport/endpoint.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(WsURL, Parts) {
  struct Case {
    std::string url;
    bool tls;
    std::string host;
    int port;
    // The target is path and query with percent escapes left as written, ready for a request line.
    // The authorization is a complete header value, or empty when the URL carries no user
    // information.
    std::string hostPort, target, authorization;
  } cases[] = {
      {"wss://grid.example/session/1/se/cdp", true, "grid.example", 443, "grid.example", "/session/1/se/cdp", ""},
      {"WSS://h:8443/p?token=a%2Fb&x", true, "h", 8443, "h:8443", "/p?token=a%2Fb&x", ""},
      {"ws://h/p", false, "h", 80, "h:80", "/p", ""},
      {"ws://[::1]:9222/devtools/browser/B", false, "::1", 9222, "[::1]:9222", "/devtools/browser/B", ""},
      {"wss://[::1]/x", true, "::1", 443, "[::1]", "/x", ""},
      // "user:pass" and "Aladdin:open sesame" in Base64.
      {"wss://user:pass@h/", true, "h", 443, "h", "/", "Basic dXNlcjpwYXNz"},
      {"ws://Aladdin:open%20sesame@h:1/", false, "h", 1, "h:1", "/", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"ws://token@h:1/", false, "h", 1, "h:1", "/", "Basic dG9rZW46"},
      {"ws://h:1/?", false, "h", 1, "h:1", "/?", ""},
  };
  for (const auto& c : cases) {
    auto a = parseWsURL(c.url);
    // ASSERT leaves the test here, so the field checks below never read a missing result. The
    // streamed text is evaluated only on failure, when an error exists.
    ASSERT_TRUE(a.has_value()) << c.url << ": " << a.error().message();
    EXPECT_EQ(a->tls, c.tls) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->hostPort, c.hostPort) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
    EXPECT_EQ(a->authorization, c.authorization) << c.url;
  }

  struct Bad {
    std::string url, error;
  } bad[] = {
      {"http://h:1/", "solo ws:// o wss://"},
      {"ws:///p", "falta el host"},
      {"ws://u:secret@a b/?token=secret", "invalid URL at byte 15"},
      {"ws://h:99999/", "puerto invalido"},
      {"ws://us/er:secret@h/x", "@ fuera de la informacion de usuario (escribala %40)"},
  };
  for (const auto& b : bad) {
    auto a = parseWsURL(b.url);
    ASSERT_FALSE(a.has_value()) << b.url;
    EXPECT_EQ(a.error().message(), b.error) << b.url;
  }
}

TEST(WsURL, RedactedForMessages) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/AB", "ws://127.0.0.1:9222/devtools/page/AB"},
      {"wss://user:pass@h/x?token=s#frag", "wss://h/x"},
      {"wss://a@b@h?x", "wss://h"},
      {"not a url?secret", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactWsURL(c.in), c.out) << c.in;
}

// The fragment is dropped from the target, a missing path becomes "/", and a trailing slash or an
// escape such as %20 stays as written.
TEST(WsAddress, HostPortAndTarget) {
  struct Case {
    std::string url, hostPort, target;
  } cases[] = {
      {"ws://localhost:9222/devtools/page/AB12", "localhost:9222", "/devtools/page/AB12"},
      {"ws://127.0.0.1/devtools/page/x", "127.0.0.1:80", "/devtools/page/x"},
      {"ws://[::1]:9222/a%20b?x=1&y#frag", "[::1]:9222", "/a%20b?x=1&y"},
      {"ws://[::1]/p", "[::1]", "/p"},
      {"wss://h:1", "h:1", "/"},
      {"ws://h:1/a/", "h:1", "/a/"},
  };
  for (const auto& c : cases) {
    auto a = parseWsURL(c.url);
    ASSERT_TRUE(a.has_value()) << c.url;
    EXPECT_EQ(a->hostPort, c.hostPort) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
  }
  EXPECT_FALSE(parseWsURL("ws://a b/").has_value());
}

// The flag values and the WebSocket address are kept side by side: host and port still come from
// the flags when an address is given, but the name is then the redacted address. An empty host
// becomes "localhost", although the name keeps the bare ":9222".
TEST(Endpoint, ReadOnceFromTheFlags) {
  struct Case {
    std::string host;
    int64_t port;
    std::string ws, target;
    // A page ID is expected only when a single segment follows /devtools/page/.
    // "/devtools/page/P1" gives "P1", while "/devtools/page/P/x" and a browser path give an empty
    // one.
    std::string wantHost, wantName, wantPage;
    bool viaWs;
  } cases[] = {
      {"", 9222, "", "", "localhost", ":9222", "", false},
      {"10.0.0.5", 9333, "", "T", "10.0.0.5", "10.0.0.5:9333", "", false},
      {"localhost", 9222, "ws://u:s@127.0.0.1:9/devtools/page/P1?t=s", "", "localhost", "ws://127.0.0.1:9/devtools/page/P1",
       "P1", true},
      {"localhost", 9222, "wss://h/devtools/browser/B", "", "localhost", "wss://h/devtools/browser/B", "", true},
      {"localhost", 9222, "ws://h/devtools/page/P/x", "", "localhost", "ws://h/devtools/page/P/x", "", true},
  };
  for (const auto& c : cases) {
    auto ep = parseEndpoint(c.host, c.port, c.ws, c.target);
    ASSERT_TRUE(ep.has_value()) << c.ws;
    EXPECT_EQ(ep->host, c.wantHost);
    EXPECT_EQ(ep->port, c.port);
    EXPECT_EQ(ep->target, c.target);
    EXPECT_EQ(ep->name, c.wantName);
    EXPECT_EQ(ep->ws.has_value(), c.viaWs);
    if (ep->ws) {
      EXPECT_EQ(ep->ws->pageID, c.wantPage) << c.ws;
    }
  }
  // A value that is not a valid address is named by its scheme and host
  // at most.
  struct Bad {
    std::string ws, error;
  } bad[] = {
      {"http://u:secret@h/x", "--ws: direccion invalida: http://h: solo ws:// o wss://"},
      {"u:secret@h/devtools/browser", "--ws: direccion invalida: @ fuera de la informacion de usuario (escribala %40)"},
      {"ws:/u:secret@h/x", "--ws: direccion invalida: @ fuera de la informacion de usuario (escribala %40)"},
      {"ws:/h/x", "--ws: direccion invalida: falta el host"},
      {"wss//h/x", "--ws: direccion invalida: solo ws:// o wss://"},
      {"ws://u:se/cret@h:1/x", "--ws: direccion invalida: ws://h: invalid URL at byte 7"},
  };
  for (const auto& b : bad) {
    auto ep = parseEndpoint("localhost", 9222, b.ws, "");
    ASSERT_FALSE(ep.has_value()) << b.ws;
    EXPECT_EQ(ep.error().message(), b.error) << b.ws;
  }
  // Naming works even for a scheme that parseEndpoint rejects. It keeps the path, unlike the error
  // texts above, and still drops the user information.
  EXPECT_EQ(endpointName("localhost", 9222, "http://u:secret@h/x"), "http://h/x");
}

}  // namespace
}  // namespace brovik
