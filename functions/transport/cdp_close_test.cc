#include "functions/transport/cdp_close.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "functions/transport/cdp_connect.h"
#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

TEST(CdpClose, ClosesOnceAndKillsTheProcess) {
  EXPECT_TRUE(CdpClose(nullptr, 0).has_value());

  testing::TestPeer peer([](int fd) {
    testing::acceptWebSocket(fd);
    testing::readClientFrame(fd);  // until the client goes
  });
  auto s = dialTcp("127.0.0.1", peer.port());
  ASSERT_TRUE(s.has_value());
  auto stream = std::make_unique<Stream>(std::move(*s));
  auto reader = wsHandshake(*stream, WsRequest{"x", "/", ""});
  ASSERT_TRUE(reader.has_value());
  auto c = CDPConn::start(std::move(stream), std::move(*reader));

  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(CdpClose(c.get(), child).has_value());
  EXPECT_TRUE(c->closed());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // A second close leaves the connection alone; the process is gone now.
  auto again = CdpClose(c.get(), child);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "cdp close: matar proceso " + std::to_string(child) + ": no such process");
  EXPECT_FALSE(c->sendCDP("After.close").has_value());
}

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

}  // namespace
}  // namespace brovik
