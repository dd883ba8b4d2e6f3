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

#include "functions/transport/net.h"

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

// Bytes handed to a reader as a peer's, followed by the end of the
// stream: the near end of a socket pair whose far end a thread writes
// and then closes.
class Fed {
 public:
  explicit Fed(std::string bytes);
  ~Fed();
  Stream& stream() { return stream_; }

 private:
  Stream stream_;
  std::thread writer_;
};

// Certificates for TLS tests, made with the openssl command in a fresh
// directory: a test CA, a server certificate it signs for localhost and
// 127.0.0.1, one it signs for another name only, and a second CA with a
// server certificate of its own for localhost and 127.0.0.1.
class TestCerts {
 public:
  TestCerts();
  ~TestCerts();
  bool ok() const { return ok_; }
  std::string file(std::string_view name) const { return dir_ + "/" + std::string(name); }
  // Files: ca.pem; server.pem/server.key (localhost, 127.0.0.1);
  // othername.pem/othername.key (other.example); stranger.pem/stranger.key
  // (signed by stranger-ca.pem); certs/ holds ca.pem under its hash name.
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// socat relaying connections from a free loopback port to `target` (a
// socat address such as "TCP4:127.0.0.1:9222"), in a process group of its
// own that the destructor kills. `listenType` is socat's listening address
// type ("TCP6-LISTEN", "OPENSSL-LISTEN"), `options` its extra options.
// port() is 0 when it could not be started.
class SocatRelay {
 public:
  SocatRelay(const std::string& listenType, const std::string& options, bool ipv6, const std::string& target);
  ~SocatRelay();
  SocatRelay(const SocatRelay&) = delete;
  SocatRelay& operator=(const SocatRelay&) = delete;
  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

// A TLS terminator on 127.0.0.1 in front of a plain port there.
class TlsTerminator : public SocatRelay {
 public:
  TlsTerminator(const std::string& cert, const std::string& key, int targetPort)
      : SocatRelay("OPENSSL-LISTEN", "cert=" + cert + ",key=" + key + ",verify=0", false,
                   "TCP4:127.0.0.1:" + std::to_string(targetPort)) {}
};

// A port on the loopback address (::1 with ipv6) that was free a moment
// ago; 0 when none could be bound.
int freePort(bool ipv6 = false);

// Reads up to and including the blank line that ends an HTTP head.
std::string readHead(int fd);
// The value of a header in an HTTP head (case-insensitive name), or "".
std::string headerValue(std::string_view head, std::string_view name);
// The 101 answer with the right accept key for a handshake request head.
std::string switchingProtocols(std::string_view head);
// Reads one masked client frame and returns its payload; "" at end of
// stream. `opcode` receives the frame's opcode when given.
std::string readClientFrame(int fd, int* opcode = nullptr);
// Reads client frames up to the first that is not one a page session posts
// on its own as it starts (Page.enable, Inspector.enable: ids 1 and 2, left
// unanswered) and returns its payload; "" at end of stream.
std::string readPageCommand(int fd);
// One unmasked server frame.
std::string serverFrame(std::string_view payload, int opcode = 1);
void sendAll(int fd, std::string_view bytes);
// Reads a handshake request and answers it with 101 and the right key.
void acceptWebSocket(int fd);
// A CDP session with the peer (whose script accepts the WebSocket), or
// null when the dial or the handshake fails.
std::unique_ptr<CDPConn> connectSession(const TestPeer& peer);

}  // namespace brovik::testing
