// A scripted loopback peer for transport tests: it accepts connections on
// 127.0.0.1 and runs a script over each, sending exactly the bytes the
// test wants (bad handshakes, truncated frames, close frames, ...).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brovik {
class CDPConn;
}

namespace brovik::testing {

class TestPeer {
 public:
  // Runs script(fd) on a background thread for each of the next
  // `connections` accepted connections, one after the other. The
  // connection is closed when the script returns. Destroying the peer
  // waits up to five seconds for the scripts to finish.
  explicit TestPeer(std::function<void(int fd)> script, int connections = 1);
  ~TestPeer();
  int port() const { return port_; }

 private:
  std::atomic<bool> done_{false};
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads up to and including the blank line that ends an HTTP head.
std::string readHead(int fd);
// The value of a header in an HTTP head (case-insensitive name), or "".
std::string headerValue(std::string_view head, std::string_view name);
// The 101 answer with the right accept key for a handshake request head.
std::string switchingProtocols(std::string_view head);
// Reads one masked client frame and returns its payload; "" at end of
// stream. `opcode` receives the frame's opcode when given.
std::string readClientFrame(int fd, int* opcode = nullptr);
// One unmasked server frame.
std::string serverFrame(std::string_view payload, int opcode = 1);
void sendAll(int fd, std::string_view bytes);
// Reads a handshake request and answers it with 101 and the right key.
void acceptWebSocket(int fd);
// A CDP session with the peer (whose script accepts the WebSocket), or
// null when the dial or the handshake fails.
std::unique_ptr<CDPConn> connectSession(const TestPeer& peer);

}  // namespace brovik::testing
