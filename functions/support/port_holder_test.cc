#include "functions/support/port_holder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace brovik {
namespace {

// A listening socket on a free loopback port of the given family.
struct Listener {
  // -1 marks a listener that could not be set up or is already closed; the destructor then leaves
  // it alone.
  int fd = -1;
  int port = 0;
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port stays 0 and bind lets the kernel choose a free one.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // The port the kernel chose, known only after getsockname and converted from network byte
    // order.
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// Another process, not below this one's listeners: /bin/sleep.
struct Stranger {
  pid_t pid = 0;
  Stranger() {
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    // On failure the tests rely on pid staying unset; the assertion on a positive pid guards the
    // later use.
    posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ);
  }
  ~Stranger() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(TcpPortHolder, TellsOursFromOthers) {
  // Started before any listener is opened, so it cannot have inherited one.
  Stranger stranger;
  ASSERT_GT(stranger.pid, 0);
  for (int family : {AF_INET, AF_INET6}) {
    Listener l(family);
    // A machine without IPv6 skips that round, but failing to listen on IPv4 is an error.
    if (l.fd < 0) {
      EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";
      continue;
    }
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    auto mine = tcpPortHolder(l.port, ::getpid());
    ASSERT_TRUE(mine) << mine.error().message();
    EXPECT_EQ(*mine, PortHolder::Ours);
    // The stranger runs below this process, not above: its tree does not
    // hold the socket.
    auto theirs = tcpPortHolder(l.port, stranger.pid);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, PortHolder::Other);
    // A parent counts its children's sockets: ask for our own parent.
    auto parent = tcpPortHolder(l.port, ::getppid());
    ASSERT_TRUE(parent);
    EXPECT_EQ(*parent, PortHolder::Ours);
    int port = l.port;
    ::close(l.fd);
    // Keeps the destructor from closing the descriptor number a second time, when it may belong to
    // something else.
    l.fd = -1;
    auto none = tcpPortHolder(port, ::getpid());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, PortHolder::None);
  }
}

// The port held on both loopback addresses, IPv4 by this process alone
// and IPv6 by a child too (which inherits the socket): the child's tree
// holds one listener, another process the other, so the port is not the
// child's, as a browser that fell back to IPv6 beside another's IPv4
// listener is not reached there.
TEST(TcpPortHolder, AListenerOfAnotherOnTheOtherAddressCounts) {
  Listener v4(AF_INET);
  ASSERT_GE(v4.fd, 0);
  int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);  // inherited by the child
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<uint16_t>(v4.port));
  if (::bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(v6, 1) != 0) {
    ::close(v6);
    GTEST_SKIP() << "no IPv6 loopback, or its port taken";
  }
  Stranger child;
  ASSERT_GT(child.pid, 0);
  auto both = tcpPortHolder(v4.port, child.pid);
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(*both, PortHolder::Other);
  auto ours = tcpPortHolder(v4.port, ::getpid());
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, PortHolder::Ours);
  ::close(v6);
}

// A connected socket on the port is no listener.
TEST(TcpPortHolder, OnlyListenersCount) {
  Listener l(AF_INET);
  ASSERT_GE(l.fd, 0);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(l.port));
  // Succeeds without an accept, because the kernel completes the handshake into the listen
  // backlog.
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int port = l.port;
  ::close(l.fd);
  // From here only the client socket is open. The port is its remote one, and its state is not
  // listening.
  l.fd = -1;
  auto r = tcpPortHolder(port, ::getpid());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, PortHolder::None);
  ::close(c);
}

}  // namespace
}  // namespace brovik
