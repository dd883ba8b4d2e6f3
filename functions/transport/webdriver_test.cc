// Grid addresses, New Session bodies and answers, against scripted peers.

#include "functions/transport/webdriver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;

TEST(GridAddress, Parts) {
  struct Case {
    std::string url;
    std::string host;
    int64_t port;
    std::string prefix;
    std::string auth;
  } cases[] = {
      {"http://127.0.0.1:4444", "127.0.0.1", 4444, "", ""},
      {"http://127.0.0.1:4444/", "127.0.0.1", 4444, "", ""},
      {"http://grid.example/wd/hub/", "grid.example", 80, "/wd/hub", ""},
      {"http://[::1]:4444", "::1", 4444, "", ""},
      // User information percent-decoded, as for a WebSocket address.
      {"http://user:pa%20ss@h:1/x", "h", 1, "/x", "Authorization: Basic dXNlcjpwYSBzcw==\r\n"},
      {"http://us%40er:p%3Ass@h:1", "h", 1, "", "Authorization: Basic dXNAZXI6cDpzcw==\r\n"},
      {"http://user@h:1", "h", 1, "", "Authorization: Basic dXNlcjo=\r\n"},
  };
  for (const auto& c : cases) {
    auto g = parseGridAddress(c.url);
    ASSERT_TRUE(g) << c.url << ": " << g.error().message();
    EXPECT_EQ(g->host, c.host) << c.url;
    EXPECT_EQ(g->port, c.port) << c.url;
    EXPECT_EQ(g->prefix, c.prefix) << c.url;
    EXPECT_EQ(g->authHeader, c.auth) << c.url;
  }
}

TEST(GridAddress, Refused) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"https://u:secret@grid.example", "esquema \"https\" no admitido: la direccion del grid debe ser http://"},
      {"ws://127.0.0.1:4444", "esquema \"ws\" no admitido: la direccion del grid debe ser http://"},
      {"127.0.0.1:4444", "direccion del grid ilegible: invalid URL at byte 9"},
      {"http:///session", "la direccion del grid no tiene host"},
      {"http://h:4444/?token=secret", "la direccion del grid no admite query ni fragmento"},
      {"http://h:0", "puerto del grid no valido: \"0\""},
      {"http://h:65536", "puerto del grid no valido: \"65536\""},
      {"http://h/a b", "direccion del grid ilegible: invalid URL at byte 10"},
      // Nothing before an '@' is quoted: a scheme without "//" may be a
      // user name, and a '/' in user information ends the host early.
      {"u:s3cret@h:4444", "direccion del grid ilegible: @ fuera de la informacion de usuario (escribala %40)"},
      {"grid.example:4444", "la direccion del grid debe ser http://"},
      {"http://us/er:s3cret@h:4444", "direccion del grid ilegible: @ fuera de la informacion de usuario (escribala %40)"},
      {"http://u:s3cr?et@h:4444", "direccion del grid ilegible: invalid URL at byte 9"},
  };
  for (const auto& c : cases) {
    auto g = parseGridAddress(c.url);
    ASSERT_FALSE(g) << c.url;
    EXPECT_EQ(g.error().message(), c.error) << c.url;
  }
}

TEST(NewSession, Body) {
  EXPECT_EQ(newSessionBody({}),
            R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"args":[]}}}})");
  GridSessionOpts o{true, {"--no-sandbox", "--window-size=800,600", "--x=\"q\""}};
  EXPECT_EQ(newSessionBody(o), R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"args":)"
                               R"(["--headless=new","--no-sandbox","--window-size=800,600","--x=\"q\""]}}}})");
}

TEST(NewSession, Replies) {
  // The grid writes "/" as \u002f.
  const std::string ok =
      R"({"value":{"capabilities":{"browserName":"chrome","se:cdp":"ws:\u002f\u002f127.0.0.1:4444\u002fsession\u002f)"
      R"(ab12\u002fse\u002fcdp"},"sessionId":"ab12"}})";
  auto s = parseNewSessionReply({200, ok});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->id, "ab12");
  EXPECT_EQ(s->cdp, "ws://127.0.0.1:4444/session/ab12/se/cdp");

  struct Case {
    const char* name;
    HttpReply reply;
    std::string error;
  } cases[] = {
      {"refused, with build information after the first line",
       {500, R"({"value":{"error":"session not created","message":"Could not start a new session. x\nBuild info: )"
             R"(version: '4.48.0'","stacktrace":""}})"},
       "session not created: Could not start a new session. x"},
      {"message only",
       {500, R"({"value":{"message":"Content-Type header does not indicate utf-8"}})"},
       "Content-Type header does not indicate utf-8"},
      {"error only", {404, R"({"value":{"error":"unknown command"}})"}, "unknown command"},
      {"no JSON", {502, "<html>bad gateway</html>"}, "estado HTTP 502"},
      {"JSON without a value", {500, "{}"}, "estado HTTP 500"},
      {"no session id", {200, R"({"value":{"capabilities":{}}})"}, "la respuesta no trae sessionId"},
      {"no se:cdp",
       {200, R"({"value":{"capabilities":{},"sessionId":"s1"}})"},
       "la sesion \"s1\" no trae se:cdp (el grid no da acceso CDP)"},
  };
  for (const auto& c : cases) {
    auto r = parseNewSessionReply(c.reply);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  auto notJson = parseNewSessionReply({200, "ok"});
  ASSERT_FALSE(notJson);
  EXPECT_TRUE(notJson.error().message().starts_with("decode: ")) << notJson.error().message();
  EXPECT_TRUE(webdriverStatus({200, R"({"value":null})"}));
}

// Reads an HTTP request (head and a Content-Length body) from a peer's
// connection.
std::string readRequest(int fd) {
  std::string req = testing::readHead(fd);
  size_t length = std::stoul("0" + testing::headerValue(req, "Content-Length"));
  std::string body(length, '\0');
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return req + body.substr(0, got);
}

std::string jsonAnswer(int status, std::string_view body) {
  return fmt::format("HTTP/1.1 {} X\r\ncontent-length: {}\r\ncontent-type: application/json; charset=utf-8\r\n\r\n{}",
                     status, body.size(), body);
}

TEST(GridRequests, NewSessionSendsJsonWithCharset) {
  std::mutex mu;
  std::string seen;
  testing::TestPeer peer([&](int fd) {
    std::string req = readRequest(fd);
    {
      std::lock_guard lock(mu);
      seen = req;
    }
    testing::sendAll(fd, jsonAnswer(200, R"({"value":{"capabilities":{"se:cdp":"ws://h/se"},"sessionId":"s"}})"));
  });
  auto g = parseGridAddress(fmt::format("http://u:p@127.0.0.1:{}/wd/hub", peer.port()));
  ASSERT_TRUE(g);
  auto s = gridNewSession(*g, {true, {"--no-sandbox"}});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->id, "s");
  EXPECT_EQ(s->cdp, "ws://h/se");
  std::string body = newSessionBody({true, {"--no-sandbox"}});
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, fmt::format("POST /wd/hub/session HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                              "Authorization: Basic dTpw\r\n"
                              "Content-Type: application/json; charset=utf-8\r\n"
                              "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                              peer.port(), body.size(), body));
}

TEST(GridRequests, DeleteSessionAndItsRefusal) {
  std::mutex mu;
  std::vector<std::string> seen;
  testing::TestPeer peer(
      [&](int fd) {
        std::string req = readRequest(fd);
        bool first;
        {
          std::lock_guard lock(mu);
          seen.push_back(req);
          first = seen.size() == 1;
        }
        testing::sendAll(fd, first ? jsonAnswer(200, R"({"value":null})")
                                   : jsonAnswer(404, R"({"value":{"error":"invalid session id","message":)"
                                                     R"("Unable to find session with ID: a\u002fb\nBuild info: x"}})"));
      },
      2);
  auto g = parseGridAddress(fmt::format("http://127.0.0.1:{}", peer.port()));
  ASSERT_TRUE(g);
  EXPECT_TRUE(gridDeleteSession(*g, "a/b"));
  auto st = gridDeleteSession(*g, "a/b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "grid cerrar sesion: invalid session id: Unable to find session with ID: a/b");
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  // The id is one path segment, escaped.
  EXPECT_EQ(seen[0], fmt::format("DELETE /session/a%2Fb HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                                 peer.port()));
}

// A grid that keeps the request (a queue no node serves) ends at the
// request's own limit.
TEST(GridRequests, UnansweredRequestEndsAtItsLimit) {
  std::atomic<bool> stop{false};
  testing::TestPeer peer([&](int fd) {
    readRequest(fd);
    while (!stop) std::this_thread::sleep_for(10ms);
  });
  auto g = parseGridAddress(fmt::format("http://127.0.0.1:{}", peer.port()));
  ASSERT_TRUE(g);
  auto s = gridNewSession(*g, {}, 300ms);
  stop = true;
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "grid nueva sesion: sin respuesta despues de 300ms");
}

TEST(GridRequests, RefusedConnectionNamesTheRequest) {
  auto g = parseGridAddress("http://127.0.0.1:1");
  ASSERT_TRUE(g);
  auto s = gridNewSession(*g, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().message(),
      "grid nueva sesion: Post \"http://127.0.0.1:1/session\": dial tcp 127.0.0.1:1: connect: connection refused");
}

}  // namespace
}  // namespace brovik
