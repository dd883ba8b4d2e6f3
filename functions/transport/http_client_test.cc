// The HTTP client: answers read from raw bytes, and requests to scripted
// peers.

#include "functions/transport/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

// Binding with port 0 lets the kernel choose a port, getsockname reads it back, and closing the
// socket leaves that port without a listener. A connection to it is then expected to be refused.
int closedV6Port() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin6_port);
}

// Feeds raw bytes to the response reader through a socket pair.
Result<HttpReply> readFrom(std::string bytes) {
  // The reader keeps a pointer to the stream, so fed has to stay alive until the response has been
  // read.
  testing::Fed fed(std::move(bytes));
  BufferedReader reader(fed.stream());
  return readHttpResponse(reader);
}

// Covers each way a body can end. With Content-Length 5, "helloEXTRA" yields "hello". The chunked
// case joins 5 and 7 bytes into "hello, world" and skips both the extension and the trailer line.
// The 204 case announces 10 bytes and must return without waiting for them.
TEST(HttpResponse, Framings) {
  struct Case {
    const char* name;
    std::string in;
    int status;
    std::string body;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 200, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX: y\r\n\r\n",
       200, "hello, world"},
      {"chunked without trailer end", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n1\r\na\r\n0\r\n", 200, "a"},
      {"until close", "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nno such target", 404, "no such target"},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", 204, ""},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
      {"bare line feeds and odd spacing", "HTTP/1.1 500 Boom\nContent-Length:   3  \n\nabc", 500, "abc"},
  };
  for (const auto& c : cases) {
    auto r = readFrom(c.in);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

// Each input breaks the response at a different stage, from an empty stream to a chunk without its
// CRLF. Chunk sizes are hexadecimal, so "10" announces 16 bytes and "abc" falls short. The huge
// length fails on the size limit before any body byte is read.
TEST(HttpResponse, Malformed) {
  struct Case {
    const char* name;
    std::string in;
    // Compared in full, including the quoted part of the input that was rejected.
    std::string error;
  } cases[] = {
      {"nothing", "", "unexpected EOF"},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP response \"SSH-2.0-OpenSSH\""},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", "malformed HTTP status code \"2x0 OK\""},
      {"status code too long", "HTTP/1.1 2000 OK\r\n\r\n", "malformed HTTP status code \"2000 OK\""},
      {"headers cut", "HTTP/1.1 200 OK\r\nContent-", "unexpected EOF"},
      {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "malformed MIME header line: broken"},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "unexpected EOF"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "bad Content-Length \"-1\""},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", "http: response body too large"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "malformed chunked encoding"},
      {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "unexpected EOF"},
      {"chunk without CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY0\r\n\r\n",
       "malformed chunked encoding"},
  };
  for (const auto& c : cases) {
    auto r = readFrom(c.in);
    // A response accepted by mistake stops the test here, before error() is called on a result
    // that has none.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

// Compares the request bytes exactly, so a new or reordered header breaks this test. The escapes
// %2F and %3A must arrive as given, because the client sends the target without decoding or
// encoding it.
TEST(HttpRequest, SendsAMinimalRequest) {
  std::vector<std::string> heads;
  testing::TestPeer peer(
      [&](int fd) {
        heads.push_back(testing::readHead(fd));
        testing::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
      },
      2);
  auto get = httpRequest("GET", "127.0.0.1", peer.port(), "/json/close/a%2Fb");
  ASSERT_TRUE(get.has_value()) << get.error().message();
  EXPECT_EQ(get->body, "[]");
  auto put = httpRequest("PUT", "localhost", peer.port(), "/json/new?about%3Ablank");
  ASSERT_TRUE(put.has_value()) << put.error().message();
  std::string port = std::to_string(peer.port());
  // Checked with ASSERT because the next lines index both entries.
  ASSERT_EQ(heads.size(), 2u);
  // GET without a body carries no Content-Length, while PUT states a length of 0 so the server
  // knows that no body follows.
  EXPECT_EQ(heads[0], "GET /json/close/a%2Fb HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(heads[1], "PUT /json/new?about%3Ablank HTTP/1.1\r\nHost: localhost:" + port +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(HttpRequest, Ipv6HostInBrackets) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Machines without an IPv6 loopback skip the test instead of failing it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) GTEST_SKIP() << "no IPv6 loopback";
  ::listen(fd, 2);
  // The bind used port 0, so the real port is known only after getsockname.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin6_port);
  std::vector<std::string> heads;
  // Serves exactly the two requests made below, one connection each. If either never connected,
  // accept would keep waiting and so would the join.
  std::thread server([&] {
    for (int i = 0; i < 2; i++) {
      int c = ::accept(fd, nullptr, nullptr);
      heads.push_back(testing::readHead(c));
      // The reply has no Content-Length, so the close that follows is what ends the body "v6".
      testing::sendAll(c, "HTTP/1.1 200 OK\r\n\r\nv6");
      ::close(c);
    }
  });
  // Written with or without brackets, the address and the Host header
  // carry them.
  auto bracketed = httpRequest("GET", "[::1]", port, "/json");
  auto bare = httpRequest("GET", "::1", port, "/json");
  // The join comes before the assertions for two reasons: heads is written by the server thread,
  // and a failing ASSERT would return with a joinable thread, whose destructor ends the process.
  server.join();
  ::close(fd);
  ASSERT_TRUE(bracketed.has_value()) << bracketed.error().message();
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(bare->body, "v6");
  ASSERT_EQ(heads.size(), 2u);
  for (const auto& head : heads) {
    EXPECT_NE(head.find("\r\nHost: [::1]:" + std::to_string(port) + "\r\n"), std::string::npos) << head;
  }
  // Errors show the brackets too, although the host was given bare. Only the start is compared,
  // because the port is not kept in a variable.
  auto refused = httpRequest("GET", "::1", closedV6Port(), "/json");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("Get \"http://[::1]:")) << refused.error().message();
}

// Chromium refuses a Host header that names a host: the request is made
// once more with the address the name led to. Anything else, and any
// refusal of an address, is answered as it came.
TEST(HttpRequest, NameRefusedAsHostIsAskedAgainWithTheAddress) {
  // The length is computed from kHostRefusal, so the framing stays right if that text changes.
  std::string refusal = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                        std::to_string(kHostRefusal.size()) + "\r\n\r\n" + std::string(kHostRefusal);
  // Guards hosts, which the peer's handler fills while the test body reads it.
  std::mutex mu;
  std::vector<std::string> hosts;
  testing::TestPeer peer(
      [&](int fd) {
        std::string host = testing::headerValue(testing::readHead(fd), "Host");
        {
          std::lock_guard lk(mu);
          hosts.push_back(host);
        }
        // Refuses the name and also an IPv4 address in its IPv6-mapped form. The second request
        // therefore succeeds only if it names the plain address.
        if (host.starts_with("localhost:") || host.starts_with("[::ffff:")) {
          testing::sendAll(fd, refusal);
        } else {
          testing::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
        }
      },
      2);
  std::string port = std::to_string(peer.port());
  auto r = httpRequest("GET", "localhost", peer.port(), "/json");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "[]");
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(hosts, (std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port}));
  }

  // This peer refuses whatever Host it gets. The client asked by address, so it makes no second
  // request and hands back the 500 with its body as an ordinary reply.
  testing::TestPeer strict([&](int fd) {
    testing::readHead(fd);
    testing::sendAll(fd, refusal);
  });
  auto once = httpRequest("GET", "127.0.0.1", strict.port(), "/json");
  ASSERT_TRUE(once.has_value()) << once.error().message();
  EXPECT_EQ(once->status, 500);
  EXPECT_EQ(once->body, kHostRefusal);
}

TEST(HttpRequest, Failures) {
  // Reads the request and returns without answering. The client then meets the end of the stream
  // where the status line should be, which is reported as "unexpected EOF".
  testing::TestPeer closes([](int fd) { testing::readHead(fd); });
  auto early = httpRequest("GET", "127.0.0.1", closes.port(), "/json");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().message(),
            "Get \"http://127.0.0.1:" + std::to_string(closes.port()) + "/json\": unexpected EOF");

  // The host is rejected at its first forbidden character, the slash, before any lookup or
  // connection. The message starts with "parse" because no request was made.
  auto badHost = httpRequest("GET", "evil.example/x?", 9222, "/json");
  ASSERT_FALSE(badHost.has_value());
  EXPECT_EQ(badHost.error().message(),
            "parse \"http://evil.example/x?:9222/json\": invalid character \"/\" in host name");

  // The peer stays silent for 400 ms while the client's deadline is 100 ms away, so the wait for
  // the status line has to end in a timeout.
  testing::TestPeer silent([](int fd) { testing::readHead(fd); std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
  auto slow = httpRequest("GET", "127.0.0.1", silent.port(), "/json", Clock::now() + std::chrono::milliseconds(100));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().message(),
            "Get \"http://127.0.0.1:" + std::to_string(silent.port()) + "/json\": i/o timeout");
}

}  // namespace
}  // namespace brovik
