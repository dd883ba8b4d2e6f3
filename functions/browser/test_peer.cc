/*
 * A scripted loopback server and the WebSocket pieces its scripts need. TestPeer accepts
 * connections on its own thread and hands each descriptor to the script, one after another. A
 * script can answer the upgrade with acceptWebSocket, then exchange frames through
 * readClientFrame, serverFrame and sendAll. connectSession is the client side and needs a script
 * that answers the handshake.
 */
#include "functions/browser/test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "functions/browser/cdp_conn.h"

namespace brovik::testing {

TestPeer::TestPeer(std::function<void(int fd)> script, int connections) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0) {
    std::abort();
  }
  // The port was left at 0, so the system picked a free one; read it back for port(). The thread
  // starts last because it uses the listening socket.
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this, script = std::move(script), connections] {
    for (int i = 0; i < connections; i++) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Accept fails once the destructor shuts the listener down, which ends the thread before all
      // connections have come.
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    }
    done_ = true;
  });
}

// Gives the script up to 500 pauses of 10 ms, about five seconds, to serve its connections before
// the listener is shut down.
TestPeer::~TestPeer() {
  for (int i = 0; i < 500 && !done_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Wakes a pending accept.
  ::shutdown(listenFd_, SHUT_RDWR);
  // The shutdown touches only the listener, so a script still blocked on its own connection holds
  // up this join.
  thread_.join();
  ::close(listenFd_);
}

// Reads one byte at a time so that nothing after the blank line is consumed; frames that follow
// stay in the socket for readClientFrame.
std::string readHead(int fd) {
  std::string head;
  char c;
  while (head.size() < 65536 && ::recv(fd, &c, 1, 0) == 1) {
    head.push_back(c);
    if (head.ends_with("\r\n\r\n")) break;
  }
  return head;
}

std::string headerValue(std::string_view head, std::string_view name) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(pos, eol - pos);
    pos = eol + 2;
    size_t colon = line.find(':');
    // A line without a colon gives npos, which differs from the name's length too, so the request
    // line is normally skipped here.
    if (colon != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < colon && same; i++) {
      same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return std::string(v);
  }
  return "";
}

std::string switchingProtocols(std::string_view head) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         wsAcceptKey(headerValue(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

namespace {

bool recvFull(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

// Reads one frame and unmasks its payload. An empty string means either a failed read or an empty
// payload; opcode is set as soon as the two header bytes are in. The FIN bit is not looked at, so
// fragments are not joined.
std::string readClientFrame(int fd, int* opcode) {
  unsigned char h[2];
  if (!recvFull(fd, h, 2)) return "";
  if (opcode) *opcode = h[0] & 0x0F;
  uint64_t len = h[1] & 0x7F;
  if (len == 126) {
    unsigned char e[2];
    if (!recvFull(fd, e, 2)) return "";
    // Lengths are big-endian: bytes 0x01 0x2C give 256 + 44 = 300.
    len = (uint64_t{e[0]} << 8) | e[1];
  } else if (len == 127) {
    unsigned char e[8];
    if (!recvFull(fd, e, 8)) return "";
    len = 0;
    for (unsigned char b : e) len = (len << 8) | b;
  }
  unsigned char mask[4] = {0, 0, 0, 0};
  // Without the mask bit the key stays zero, and the XOR below leaves the payload unchanged.
  if ((h[1] & 0x80) && !recvFull(fd, mask, 4)) return "";
  std::string payload(len, '\0');
  if (!recvFull(fd, reinterpret_cast<unsigned char*>(payload.data()), len)) return "";
  for (uint64_t i = 0; i < len; i++) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return payload;
}

std::string serverFrame(std::string_view payload, int opcode) {
  std::string f;
  // 0x80 marks a final frame, so opcode 1 gives 0x81. The length byte carries no mask bit, as
  // servers send unmasked.
  f.push_back(static_cast<char>(0x80 | opcode));
  size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    f.push_back(126);
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(127);
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((uint64_t{n} >> s) & 0xFF));
  }
  f.append(payload);
  return f;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE; the
    // remaining bytes are then dropped silently.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void acceptWebSocket(int fd) { sendAll(fd, switchingProtocols(readHead(fd))); }

std::unique_ptr<CDPConn> connectSession(const TestPeer& peer) {
  auto s = dialTcp("127.0.0.1", peer.port());
  if (!s) return nullptr;
  auto reader = wsHandshake(s->fd(), "127.0.0.1:" + std::to_string(peer.port()), "/");
  if (!reader) return nullptr;
  // Moving the socket keeps its descriptor number, so the handshake's reader stays usable and goes
  // along with anything it has buffered.
  return CDPConn::start(std::move(*s), std::move(*reader), peer.port());
}

}  // namespace brovik::testing
