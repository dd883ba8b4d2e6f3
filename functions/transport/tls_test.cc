// Sessions over TLS: scripted peers behind a TLS terminator (socat) with
// certificates made for the test. The trust store is read once per
// process, so SSL_CERT_FILE is set before the first handshake here.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "functions/transport/cdp_connect.h"
#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

using testing::TestPeer;
using testing::TlsTerminator;

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new testing::TestCerts();
    if (certs_->ok()) ::setenv("SSL_CERT_FILE", certs_->file("ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    if (!certs_->ok()) GTEST_SKIP() << "no openssl command to make test certificates";
    if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "no socat";
  }
  static std::string file(std::string_view name) { return certs_->file(name); }
  static testing::TestCerts* certs_;
};

testing::TestCerts* Tls::certs_ = nullptr;

int64_t idOf(const std::string& frame) {
  auto doc = parseJson(std::string_view(frame));
  return doc ? static_cast<int64_t>(jsonNum(&doc->root, "id")) : -1;
}

// Concurrent commands with large answers, and a ping, over one TLS
// session: the reader and the writers share the connection.
TEST_F(Tls, SessionCarriesCommandsPingsAndLargeAnswers) {
  constexpr int kCommands = 24;
  std::string big(3 << 20, 'b');
  std::mutex mu;
  std::string head, pong;
  int answered = 0;
  auto peer = std::make_unique<TestPeer>([&](int fd) {
    std::string h = testing::readHead(fd);
    testing::sendAll(fd, testing::switchingProtocols(h));
    testing::sendAll(fd, testing::serverFrame("ping over tls", kWsPing));
    {
      std::lock_guard lk(mu);
      head = h;
    }
    for (int i = 0; i < kCommands;) {
      int op = -1;
      std::string f = testing::readClientFrame(fd, &op);
      if (op == kWsPong) {
        std::lock_guard lk(mu);
        pong = f;
        continue;
      }
      if (f.empty()) return;
      std::string value = i % 4 == 0 ? big : std::to_string(i);
      testing::sendAll(fd, testing::serverFrame("{\"id\":" + std::to_string(idOf(f)) + ",\"result\":{\"v\":\"" +
                                                value + "\"}}"));
      std::lock_guard lk(mu);
      answered++;
      i++;
    }
    int op = -1;
    std::string last = testing::readClientFrame(fd, &op);
    if (op == kWsPong) {
      std::lock_guard lk(mu);
      pong = last;
      testing::readClientFrame(fd);
    }
  });
  TlsTerminator tls(file("server.pem"), file("server.key"), peer->port());
  ASSERT_NE(tls.port(), 0);
  {
    auto c = CdpConnectWS("wss://127.0.0.1:" + std::to_string(tls.port()) + "/devtools/page/P?k=v", Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(c.has_value()) << c.error().message();
    std::vector<std::thread> senders;
    std::mutex resultsMu;
    std::vector<std::string> values;
    for (int t = 0; t < 4; t++) {
      senders.emplace_back([&] {
        for (int i = 0; i < kCommands / 4; i++) {
          auto r = (*c)->sendCDP("M", nullptr, Clock::now() + std::chrono::seconds(30));
          std::lock_guard lk(resultsMu);
          values.push_back(r ? std::string(jsonStr(&r->root, "v")) : "error: " + r.error().message());
        }
      });
    }
    for (auto& t : senders) t.join();
    int bigOnes = 0;
    for (const auto& v : values) {
      if (v == big) {
        bigOnes++;
      } else {
        EXPECT_LT(v.size(), 3u) << v.substr(0, 200);
      }
    }
    EXPECT_EQ(bigOnes, kCommands / 4);
  }
  peer.reset();
  EXPECT_TRUE(head.starts_with("GET /devtools/page/P?k=v HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tls.port()) +
                               "\r\n"))
      << head;
  EXPECT_EQ(pong, "ping over tls");
  EXPECT_EQ(answered, kCommands);
}

TEST_F(Tls, HostNameIsVerifiedAndSent) {
  TestPeer peer([](int fd) {
    testing::acceptWebSocket(fd);
    testing::readClientFrame(fd);
  });
  TlsTerminator tls(file("server.pem"), file("server.key"), peer.port());
  ASSERT_NE(tls.port(), 0);
  auto c = CdpConnectWS("wss://localhost:" + std::to_string(tls.port()) + "/", Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(c.has_value()) << c.error().message();
}

// Every refusal names the address and the reason, within the time limit.
TEST_F(Tls, Refusals) {
  TestPeer unused([](int) {}, 0);
  TlsTerminator stranger(file("stranger.pem"), file("stranger.key"), unused.port());
  TlsTerminator otherName(file("othername.pem"), file("othername.key"), unused.port());
  ASSERT_NE(stranger.port(), 0);
  ASSERT_NE(otherName.port(), 0);
  TestPeer silent([](int fd) {
    char b;
    while (::recv(fd, &b, 1, 0) > 0) {
    }
  });
  TestPeer plain([](int fd) {
    testing::sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    testing::readClientFrame(fd);
  });
  auto at = [](int port) { return "127.0.0.1:" + std::to_string(port); };
  struct Case {
    std::string url;
    std::string want;  // "*" at the end: a prefix
  } cases[] = {
      {"wss://" + at(stranger.port()) + "/",
       "tls handshake " + at(stranger.port()) + ": certificado rechazado: unable to get local issuer certificate"},
      {"wss://localhost:" + std::to_string(otherName.port()) + "/",
       "tls handshake localhost:" + std::to_string(otherName.port()) + ": certificado rechazado: hostname mismatch"},
      {"wss://" + at(otherName.port()) + "/",
       "tls handshake " + at(otherName.port()) + ": certificado rechazado: IP address mismatch"},
      {"wss://" + at(silent.port()) + "/", "tls handshake " + at(silent.port()) + ": i/o timeout"},
      {"wss://" + at(plain.port()) + "/", "tls handshake " + at(plain.port()) + ": *"},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    auto conn = CdpConnectWS(c.url, start + std::chrono::milliseconds(1500));
    ASSERT_FALSE(conn.has_value()) << c.url;
    const std::string& got = conn.error().message();
    if (c.want.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 1))) << got;
      EXPECT_GT(got.size(), c.want.size()) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.url;
  }
}

}  // namespace
}  // namespace brovik
