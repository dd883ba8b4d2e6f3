// Scripted loopback peers, certificates and socat relays for the tests.

#include "functions/transport/test_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "functions/transport/cdp_conn.h"
#include "functions/support/json_parse.h"

// Plays the far side of transport tests: servers scripted over raw sockets, certificates and
// relays made by external commands, and just enough HTTP and WebSocket framing to talk to a
// client. A peer's thread accepts a connection and passes its descriptor to the script, which can
// answer the handshake, read client frames and send server frames while the test drives the client
// side. Constructors acquire the threads, processes and directories, and destructors wait for them
// or remove them, so these objects must outlive their use.
extern "C" char** environ;

namespace brovik::testing {

TestPeer::TestPeer(std::function<void(int fd)> script, int connections) {
  // Close-on-exec keeps this descriptor out of the openssl and socat processes that tests start;
  // an inherited copy would hold the socket open.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Listening starts before the constructor returns, so a client may connect at once: the
  // connection queues until the thread accepts it.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0) {
    std::abort();
  }
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last because the thread uses listenFd_ through this.
  thread_ = std::thread([this, script = std::move(script), connections] {
    for (int i = 0; i < connections; i++) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    }
    // Set only after the full number of connections; a test that makes fewer keeps the destructor
    // waiting for its whole limit.
    done_ = true;
  });
}

TestPeer::~TestPeer() {
  for (int i = 0; i < 500 && !done_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Wakes a pending accept.
  ::shutdown(listenFd_, SHUT_RDWR);
  // The shutdown wakes accept but not a script blocked on its own connection, so a script has to
  // return by itself for this join to end.
  thread_.join();
  ::close(listenFd_);
}

Fed::Fed(std::string bytes) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  stream_ = Stream(Socket(sv[0]));
  // Writing happens on a thread because the bytes may exceed what the socket buffers, and nobody
  // reads until the constructor has returned.
  writer_ = std::thread([fd = sv[1], bytes = std::move(bytes)] {
    sendAll(fd, bytes);
    ::close(fd);
  });
}

// The stream is still open here, since members are destroyed after this body. Bytes the test left
// unread must therefore fit the socket buffer, or the writer never finishes.
Fed::~Fed() { writer_.join(); }

namespace {

// The command goes through the shell, so its callers do the quoting. In a chain joined by && the
// redirection covers only the last command.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

TestCerts::TestCerts() {
  char tmpl[] = "/tmp/brovik-certs-XXXXXX";
  // On failure dir_ stays empty and ok_ false, and the destructor then has nothing to remove.
  if (!mkdtemp(tmpl)) return;
  dir_ = tmpl;
  const std::string d = dir_;
  // Makes a self-signed root; -nodes leaves the key unencrypted, so no passphrase is asked for.
  auto ca = [&](const std::string& name, const std::string& cn) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + cn +
               "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -keyout " + d +
               "/" + name + ".key -out " + d + "/" + name + ".pem");
  };
  // Makes a key and a request, then has the issuer sign it. The subject names go in an extension
  // file given to the signing step, which is what puts them in the certificate.
  auto leaf = [&](const std::string& name, const std::string& issuer, const std::string& san) {
    std::string ext = d + "/" + name + ".ext";
    FILE* f = std::fopen(ext.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", san.c_str());
    std::fclose(f);
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name + "' -keyout " + d +
               "/" + name + ".key -out " + d + "/" + name + ".csr") &&
           run("openssl x509 -req -days 2 -in " + d + "/" + name + ".csr -CA " + d + "/" + issuer + ".pem -CAkey " +
               d + "/" + issuer + ".key -CAcreateserial -extfile " + ext + " -out " + d + "/" + name + ".pem");
  };
  // Order matters: each CA must exist before it signs a leaf, and the first failure stops the
  // chain with ok_ false. The rehash adds the hash-named links by which OpenSSL looks up roots in
  // a directory.
  ok_ = ca("ca", "brovik test CA") && ca("stranger-ca", "brovik stranger CA") &&
        leaf("server", "ca", "DNS:localhost,IP:127.0.0.1") && leaf("othername", "ca", "DNS:other.example") &&
        leaf("stranger", "stranger-ca", "DNS:localhost,IP:127.0.0.1") &&
        run("mkdir " + d + "/certs && cp " + d + "/ca.pem " + d + "/certs/ && openssl rehash " + d + "/certs");
}

TestCerts::~TestCerts() {
  if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
}

namespace {

// A loopback address of either family with the given port.
socklen_t loopback(bool ipv6, int port, sockaddr_storage& ss) {
  ss = {};
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    // The size of the family's own structure, not of sockaddr_storage, is what bind and connect
    // are given.
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(static_cast<uint16_t>(port));
  return sizeof *a;
}

}  // namespace

int freePort(bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage ss;
  socklen_t len = loopback(ipv6, 0, ss);
  int port = 0;
  // Port 0 asks the kernel for a free port; if the family is unavailable the bind fails and the
  // result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ::close(fd);
  return port;
}

SocatRelay::SocatRelay(const std::string& listenType, const std::string& options, bool ipv6,
                       const std::string& target) {
  int port = freePort(ipv6);
  if (port == 0) return;
  // For TCP6-LISTEN on port 40000 without options this gives
  // "TCP6-LISTEN:40000,bind=[::1],reuseaddr,fork". Without fork, socat would serve the readiness
  // probe below and then exit.
  std::string listen = listenType + ":" + std::to_string(port) + ",bind=" + (ipv6 ? "[::1]" : "127.0.0.1") +
                       ",reuseaddr,fork" + (options.empty() ? "" : "," + options);
  std::vector<std::string> args = {"socat", listen, target};
  // These pointers reach into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group whose id is its pid, so killing -pid_ also
  // reaches the children socat forks.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "socat", &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return;
  // Stored before the wait, so the destructor ends the process even if it never becomes ready.
  pid_ = pid;
  // Ready once it accepts a connection (closed at once, before anything
  // is relayed).
  for (int i = 0; i < 250; i++) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = loopback(ipv6, port, ss);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    ::close(fd);
    if (up) {
      // Published only once a connection succeeds; after 250 failed tries 20 ms apart, port()
      // stays 0.
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SocatRelay::~SocatRelay() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string readHead(int fd) {
  std::string head;
  char c;
  // One byte at a time, so nothing after the blank line is consumed and the next frame read starts
  // at the right place.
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
    // This also skips lines without a colon, such as the request line, as npos never equals a
    // name's length.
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

// Loops because recv may return less than asked; n of 0 succeeds at once, which an empty payload
// relies on.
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

std::string readClientFrame(int fd, int* opcode) {
  unsigned char h[2];
  if (!recvFull(fd, h, 2)) return "";
  if (opcode) *opcode = h[0] & 0x0F;
  // The low seven bits are the length up to 125; 126 and 127 announce a 16-bit or 64-bit
  // big-endian length. Bytes 0x01 0x2C after 126 give 300.
  uint64_t len = h[1] & 0x7F;
  if (len == 126) {
    unsigned char e[2];
    if (!recvFull(fd, e, 2)) return "";
    len = (uint64_t{e[0]} << 8) | e[1];
  } else if (len == 127) {
    unsigned char e[8];
    if (!recvFull(fd, e, 8)) return "";
    len = 0;
    for (unsigned char b : e) len = (len << 8) | b;
  }
  // With a zero mask the XOR below changes nothing, so an unmasked frame passes through too.
  unsigned char mask[4] = {0, 0, 0, 0};
  if ((h[1] & 0x80) && !recvFull(fd, mask, 4)) return "";
  std::string payload(len, '\0');
  if (!recvFull(fd, reinterpret_cast<unsigned char*>(payload.data()), len)) return "";
  for (uint64_t i = 0; i < len; i++) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return payload;
}

std::string readPageCommand(int fd) {
  for (;;) {
    std::string f = readClientFrame(fd);
    auto doc = parseJson(std::string_view(f));
    if (f.empty() || !doc) return f;
    std::string_view method = jsonStr(&doc->root, "method");
    if (method != "Page.enable" && method != "Inspector.enable") return f;
  }
}

std::string serverFrame(std::string_view payload, int opcode) {
  std::string f;
  // The top bit marks a final fragment, so each message is a single frame.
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
    // Most significant byte first: 65536 becomes 0 0 0 0 0 1 0 0.
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((uint64_t{n} >> s) & 0xFF));
  }
  f.append(payload);
  return f;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a client that has gone could kill the test process with
    // SIGPIPE; here the rest is silently dropped.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void acceptWebSocket(int fd) { sendAll(fd, switchingProtocols(readHead(fd))); }

std::unique_ptr<CDPConn> connectSession(const TestPeer& peer) {
  auto s = dialTcp("127.0.0.1", peer.port());
  if (!s) return nullptr;
  // On the heap, so the stream's address survives the move into the session after the handshake
  // has used it.
  auto stream = std::make_unique<Stream>(std::move(*s));
  std::string host = "127.0.0.1:" + std::to_string(peer.port());
  auto reader = wsHandshake(*stream, WsRequest{host, "/", ""});
  if (!reader) return nullptr;
  return CDPConn::start(std::move(stream), std::move(*reader));
}

}  // namespace brovik::testing
