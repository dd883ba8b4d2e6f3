// A browser on another host: a network namespace of the test's own with
// an address of its own, Chromium running there, brovik driving it from
// the root namespace with --host. Current Chromium listens for DevTools on
// its loopback address only (it ignores --remote-debugging-address outside
// its headless shell), so the test host forwards its own address's port
// to it, as an SSH tunnel or a proxy would. Skipped where namespaces
// cannot be made.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/harness/chromium.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

extern "C" char** environ;

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Forwards listenAddr:port inside the namespace to 127.0.0.1:port there.
constexpr const char* kForwarder = R"PY(
import socket, sys, threading
addr, port = sys.argv[1], int(sys.argv[2])
def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((addr, port))
srv.listen(64)
print("ready", flush=True)
while True:
    c, _ = srv.accept()
    u = socket.create_connection(("127.0.0.1", port))
    threading.Thread(target=pipe, args=(c, u), daemon=True).start()
    threading.Thread(target=pipe, args=(u, c), daemon=True).start()
)PY";

class Forwarder {
 public:
  void start(const std::string& ns, const std::string& addr, int port) {
    std::vector<std::string> args = {"ip", "netns", "exec", ns, "python3", "-c", kForwarder, addr,
                                     std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "ip", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The forwarder binds within a moment; the browser's readiness check
    // retries meanwhile.
  }
  ~Forwarder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A namespace "host" joined to the root namespace by a veth pair.
class TestHost {
 public:
  TestHost() {
    int n = getpid() % 200 + 20;
    ns_ = "brovik-" + std::to_string(getpid());
    veth_ = "bvk" + std::to_string(getpid() % 100000);
    hostAddr_ = "10.231." + std::to_string(n) + ".1";
    nsAddr_ = "10.231." + std::to_string(n) + ".2";
    ok_ = sh("ip netns add " + ns_) && sh("ip link add " + veth_ + "a type veth peer name " + veth_ + "b") &&
          sh("ip link set " + veth_ + "b netns " + ns_) && sh("ip addr add " + hostAddr_ + "/24 dev " + veth_ + "a") &&
          sh("ip link set " + veth_ + "a up") && sh("ip netns exec " + ns_ + " ip addr add " + nsAddr_ + "/24 dev " +
                                                    veth_ + "b") &&
          sh("ip netns exec " + ns_ + " ip link set " + veth_ + "b up") &&
          sh("ip netns exec " + ns_ + " ip link set lo up");
  }
  ~TestHost() {
    sh("ip link del " + veth_ + "a");
    sh("ip netns del " + ns_);
  }
  bool ok() const { return ok_; }
  const std::string& ns() const { return ns_; }
  const std::string& address() const { return nsAddr_; }

 private:
  bool ok_ = false;
  std::string ns_, veth_, hostAddr_, nsAddr_;
};

TEST(RemoteHost, DrivesABrowserOnAnotherAddress) {
  TestHost host;
  if (!host.ok()) GTEST_SKIP() << "cannot create a network namespace here (needs root and iproute2)";
  Forwarder forwarder;
  Chromium browser({}, {"ip", "netns", "exec", host.ns()}, host.address(),
                   [&](int port) { forwarder.start(host.ns(), host.address(), port); });
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--host", host.address(), "--port", browser.portText()});
    return runBrovik(args);
  };

  // Nothing answers on the loopback address of this side.
  RunResult local = runBrovik({"evaluate", "--js", "1", "--port", browser.portText()});
  EXPECT_EQ(local.status, 1);

  RunResult nav = run({"navigate", "--url", "data:text/html,<title>remote</title><p>far away"});
  EXPECT_EQ(nav.status, 0) << nav.err;
  RunResult title = run({"evaluate", "--js", "document.title + ' ' + location.protocol"});
  EXPECT_EQ(title.out, "remote data:\n");
  EXPECT_EQ(title.status, 0) << title.err;

  RunResult tabs = run({"list-tabs", "--format", "text", "--type", "page"});
  EXPECT_EQ(tabs.status, 0) << tabs.err;
  EXPECT_NE(tabs.out.find("\tpage\tremote\tdata:text/html,"), std::string::npos) << tabs.out;
  RunResult json = run({"list-tabs"});
  EXPECT_NE(json.out.find("\"webSocketDebuggerUrl\": \"ws://" + host.address() + ":" + browser.portText() + "/"),
            std::string::npos)
      << json.out;

  TempDir dir;
  RunResult shot = run({"screenshot", "--out", dir.file("remote.png")});
  EXPECT_EQ(shot.out, dir.file("remote.png") + "\n");
  EXPECT_EQ(shot.status, 0) << shot.err;
  FILE* f = std::fopen(dir.file("remote.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(sig[2], 'N');
  EXPECT_EQ(sig[3], 'G');
}

}  // namespace
}  // namespace brovik::e2e
