// Closing a session: the stream shut down once, the reader woken.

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

}  // namespace
}  // namespace brovik
