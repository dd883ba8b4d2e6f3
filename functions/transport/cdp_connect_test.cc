// Opening sessions on WebSocket addresses: credentials, secrets kept out of
// messages, a Host name refused and asked again.

#include "functions/transport/cdp_connect.h"

#include <gtest/gtest.h>

#include <mutex>

#include "functions/transport/http_client.h"
#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

using testing::TestPeer;

// A page endpoint that answers one command, after checking the handshake.
enum class Refuse { none, names, all };
struct PagePeer {
  std::mutex mu;
  std::vector<std::string> heads_;
  TestPeer peer;
  // Refuse::names answers a Host that is not 127.0.0.1 as Chromium does.
  explicit PagePeer(Refuse refuse, int connections = 1)
      : peer(
            [this, refuse](int fd) {
              std::string head = testing::readHead(fd);
              {
                std::lock_guard lk(mu);
                heads_.push_back(head);
              }
              std::string host = testing::headerValue(head, "Host");
              if (refuse == Refuse::all || (refuse == Refuse::names && !host.starts_with("127.0.0.1:"))) {
                std::string body(kHostRefusal);
                testing::sendAll(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
                return;
              }
              testing::sendAll(fd, testing::switchingProtocols(head));
              std::string cmd = testing::readClientFrame(fd);
              testing::sendAll(fd, testing::serverFrame(R"({"id":1,"result":{"ok":true}})"));
              testing::readClientFrame(fd);
            },
            connections) {}
  std::string port() const { return std::to_string(peer.port()); }
  std::vector<std::string> heads() {
    std::lock_guard lk(mu);
    return heads_;
  }
};

TEST(CdpConnectWS, CredentialsQueryAndHost) {
  PagePeer page(Refuse::none);
  auto c = CdpConnectWS("ws://user:p%40ss@127.0.0.1:" + page.port() + "/devtools/browser/B?token=t%20k", Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE((*c)->sendCDP("M").has_value());
  c->reset();
  auto heads = page.heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string& head = heads[0];
  EXPECT_TRUE(head.starts_with("GET /devtools/browser/B?token=t%20k HTTP/1.1\r\nHost: 127.0.0.1:" + page.port() +
                               "\r\nAuthorization: Basic dXNlcjpwQHNz\r\n"))
      << head;
}

TEST(CdpConnectWS, MessagesKeepSecretsOut) {
    TestPeer forbidden([](int fd) {
    testing::readHead(fd);
    testing::sendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  std::string closedPort;
  {
    TestPeer gone([](int) {}, 0);
    closedPort = std::to_string(gone.port());
  }
  const std::string urls[] = {
      "ws://user:secret@127.0.0.1:" + std::to_string(forbidden.port()) + "/p?token=secret",
      "wss://user:secret@127.0.0.1:" + closedPort + "/p?token=secret",
      "ws://user:secret@bad host/p?token=secret",
      "ftp://user:secret@h/p?token=secret",
  };
  const std::string want[] = {
      "ws handshake: ws handshake: status inesperado: HTTP/1.1 403 Forbidden",
      "tcp dial 127.0.0.1:" + closedPort + ": dial tcp 127.0.0.1:" + closedPort + ": connect: connection refused",
      "parsear ws url \"ws://bad host/p\": invalid URL at byte 20",
      "parsear ws url \"ftp://h/p\": solo ws:// o wss://",
  };
  for (size_t i = 0; i < std::size(urls); i++) {
    auto c = CdpConnectWS(urls[i], Clock::now() + std::chrono::seconds(5));
    ASSERT_FALSE(c.has_value()) << urls[i];
    EXPECT_EQ(c.error().message(), want[i]);
    EXPECT_EQ(c.error().message().find("secret"), std::string::npos) << c.error().message();
  }
}

TEST(CdpConnectWS, NameRefusedAsHostIsAskedAgainWithTheAddress) {
  PagePeer page(Refuse::names, 2);
  auto c = CdpConnectWS("ws://localhost:" + page.port() + "/devtools/page/P", Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE((*c)->sendCDP("M").has_value());
  c->reset();
  auto heads = page.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(testing::headerValue(heads[0], "Host"), "localhost:" + page.port());
  EXPECT_EQ(testing::headerValue(heads[1], "Host"), "127.0.0.1:" + page.port());

  // An address that is refused is not asked again.
  PagePeer strict(Refuse::all, 1);
  auto ip = CdpConnectWS("ws://127.0.0.1:" + strict.port() + "/devtools/page/P", Clock::now() + std::chrono::seconds(5));
  ASSERT_FALSE(ip.has_value());
  EXPECT_EQ(ip.error().message(), "ws handshake: ws handshake: status inesperado: HTTP/1.1 500 Internal Server Error");
}

}  // namespace
}  // namespace brovik
