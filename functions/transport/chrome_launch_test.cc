// Finding the browser, its arguments, and waiting for its port.

#include "functions/transport/chrome_launch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

using namespace std::chrono_literals;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(WaitCDPReady, GivesUpWithTheTimeoutInItsMessage) {
  int port = freePort();
  auto st = waitCDPReady("", port, 700ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "chrome: puerto CDP localhost:" + std::to_string(port) + " no disponible despues de 700ms");
}

TEST(WaitCDPReady, NoAttemptOnceTheTimeIsUp) {
  testing::TestPeer peer([](int) {});
  auto st = waitCDPReady("127.0.0.1", peer.port(), 0s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "chrome: puerto CDP 127.0.0.1:" + std::to_string(peer.port()) + " no disponible despues de 0s");
  EXPECT_TRUE(waitCDPReady("127.0.0.1", peer.port(), 5s).has_value());
}

TEST(WaitCDPReady, KeepsTryingUntilThePortOpens) {
  int port = freePort();
  std::thread late([port] {
    std::this_thread::sleep_for(700ms);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    std::this_thread::sleep_for(1500ms);
    ::close(fd);
  });
  auto st = waitCDPReady("localhost", port, 10s);
  EXPECT_TRUE(st.has_value()) << st.error().message();
  late.join();
}

}  // namespace
}  // namespace brovik
