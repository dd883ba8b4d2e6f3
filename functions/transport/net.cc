// TCP dialling with deadlines, host and port texts, and the stream and
// buffered reader every protocol above reads through.

#include "functions/transport/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>


namespace brovik {

// Ownership moves: the descriptor held so far is closed, and the source is set to -1 so that it
// cannot close the one it gave away. Without the self-check, assigning a socket to itself would
// close it.
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// May be called repeatedly. Resetting to -1 prevents a second close from hitting an unrelated
// descriptor that has since received the same number.
void Socket::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

// Storage large enough for IPv4 and IPv6 alike; len records how many bytes of it connect should
// read.
struct Addr {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

// Fills a from an address literal without any lookup, and returns false for a name. An IPv6 host
// must come without brackets, since inet_pton does not accept them.
bool numericAddr(const std::string& host, int port, Addr& a) {
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    a.len = sizeof(sockaddr_in);
    return true;
  }
  // The storage is reused for the other family. The IPv4 address field overlaps sin6_flowinfo, so
  // it is cleared before the IPv6 fields are written.
  a.ss = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    a.len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Returns the addresses in the order dialTcp tries them. A literal gives one entry, localhost a
// fixed pair, and other names go to the system resolver.
Result<std::vector<Addr>> resolve(const std::string& host, int port) {
  std::vector<Addr> out;
  Addr a;
  if (numericAddr(host, port, a)) {
    out.push_back(a);
    return out;
  }
  // Answered without the resolver and with IPv4 first, so the result does not depend on the
  // machine's hosts file. A server listening only on ::1 is still reached by the second entry.
  if (host == "localhost") {
    for (const char* ip : {"127.0.0.1", "::1"}) {
      Addr l;
      numericAddr(ip, port, l);
      out.push_back(l);
    }
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once per type, and each would
  // be dialled again.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    // EAI_SYSTEM means that the actual reason is in errno; the other codes have their own texts.
    std::string why = rc == EAI_SYSTEM ? errnoError(errno).message() : gai_strerror(rc);
    return fail(fmt::format("lookup {}: {}", host, why));
  }
  for (addrinfo* p = res; p; p = p->ai_next) {
    Addr x;
    // Copied because freeaddrinfo below releases the whole list.
    std::memcpy(&x.ss, p->ai_addr, p->ai_addrlen);
    x.len = p->ai_addrlen;
    out.push_back(x);
  }
  freeaddrinfo(res);
  if (out.empty()) return fail(fmt::format("lookup {}: no such host", host));
  return out;
}

// Connects one address; returns the socket or an errno-style error.
Result<Socket> connectOne(const Addr& a, Deadline deadline) {
  // Non-blocking, so that connect returns at once and the wait happens in poll, where the deadline
  // can be applied. SOCK_CLOEXEC keeps the descriptor out of programs started later.
  Socket s(::socket(a.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return std::unexpected(errnoError("socket", errno));
  int rc = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.ss), a.len);
  if (rc != 0 && errno != EINPROGRESS) return std::unexpected(errnoError("connect", errno));
  if (rc != 0) {
    for (;;) {
      pollfd p{s.fd(), POLLOUT, 0};
      // Computed anew on each pass, so that signals interrupting poll do not extend the wait.
      // Without a deadline it is -1, which poll takes as no limit.
      int ms = remainingMs(deadline);
      if (deadline && ms == 0) return fail("i/o timeout");
      int n = ::poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errnoError("poll", errno));
      if (n == 0) return fail("i/o timeout");
      break;
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // Writable only means that the attempt is over. SO_ERROR tells whether it succeeded; a refused
    // connection also wakes the poll.
    getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return std::unexpected(errnoError("connect", soerr));
  }
  // Back to blocking mode: reads and writes wait, bounded by poll where a
  // deadline applies.
  int flags = fcntl(s.fd(), F_GETFL);
  fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK);
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  int one = 1;
  setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

// Turns a deadline into a poll timeout: -1 without one, 0 once it has passed, otherwise whole
// milliseconds. Less than one millisecond left also counts as 0. The cap of 1 << 30, about 12
// days, keeps the value within int.
int remainingMs(Deadline d) {
  if (!d) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1 << 30 ? 1 << 30 : static_cast<int>(left);
}

// A colon in the host marks an IPv6 address, which needs brackets to set it apart from the port:
// "::1" and 9222 give "[::1]:9222". A host that already has brackets is not wrapped again.
std::string joinHostPort(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

bool isIPAddress(std::string_view hostIn) {
  std::string host(hostIn);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  Addr a;
  // The port does not affect whether the text is an address, so 0 is passed.
  return numericAddr(host, 0, a);
}

// Gives the address as plain text, without port or brackets; joinHostPort adds those when the text
// goes into a Host header.
Result<std::string> peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return std::unexpected(errnoError("getpeername", errno));
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* where = ss.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
  if (!inet_ntop(ss.ss_family, where, text, sizeof text)) return std::unexpected(errnoError("inet_ntop", errno));
  return std::string(text);
}

Result<Socket> dialTcp(std::string_view hostIn, int64_t port, Deadline deadline) {
  std::string host(hostIn);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string where = "dial tcp " + joinHostPort(host, port) + ": ";
  // Checked before the narrowing casts, where 70000 would silently become port 4464.
  if (port < 0 || port > 65535) return fail(where + "invalid port");
  auto addrs = resolve(host, static_cast<int>(port));
  if (!addrs) return fail(where, addrs.error());
  Error last;
  // The addresses are tried in turn under one shared deadline, not one each. The first connection
  // wins; if none succeeds, the error of the latest attempt is reported.
  for (const Addr& a : *addrs) {
    auto s = connectOne(a, deadline);
    if (s) return s;
    last = s.error();
    // A timeout means the shared deadline has passed, so further addresses would fail the same
    // way.
    if (last.message() == "i/o timeout") break;
  }
  return fail(where, last);
}

Result<std::pair<std::string, int>> splitHostPort(std::string_view hp) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:9222"
  // splits into "::1" and 9222.
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return fail(fmt::format("address {}: missing port", hp));
  std::string host(hp.substr(0, colon));
  std::string_view portText = hp.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || ptr != portText.data() + portText.size() || port < 0 ||
      port > 65535) {
    return fail(fmt::format("address {}: invalid port", hp));
  }
  return std::make_pair(std::move(host), port);
}

Result<Socket> dialHostPort(std::string_view hostPort, Deadline deadline) {
  auto hp = splitHostPort(hostPort);
  // Only this path adds the prefix by hand, since dialTcp puts its own on the errors it returns.
  if (!hp) return fail("dial tcp ", hp.error());
  return dialTcp(hp->first, hp->second, deadline);
}

Stream::Stream() = default;
Stream::Stream(Socket s) : sock_(std::move(s)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

// Returns after one successful read, which may give fewer than n bytes; 0 means the peer has
// closed its side. When a layer is set, it does the reading on the same descriptor and receives
// the deadline.
Result<size_t> Stream::readSome(char* dst, size_t n, Deadline deadline) {
  if (layer_) return layer_->read(sock_.fd(), dst, n, deadline);
  for (;;) {
    // Without a deadline the poll is skipped and recv itself blocks until something arrives.
    if (deadline) {
      int ms = remainingMs(deadline);
      if (ms == 0) return fail("i/o timeout");
      pollfd p{sock_.fd(), POLLIN, 0};
      int rc = ::poll(&p, 1, ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return std::unexpected(errnoError("read", errno));
      if (rc == 0) return fail("i/o timeout");
    }
    ssize_t got = ::recv(sock_.fd(), dst, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errnoError("read", errno));
    return static_cast<size_t>(got);
  }
}

Status Stream::writeAll(std::string_view data) {
  if (layer_) return layer_->write(sock_.fd(), data);
  while (!data.empty()) {
    // The kernel may accept only part of the data, so the loop sends the rest. MSG_NOSIGNAL turns
    // a write to a closed connection into an error instead of a SIGPIPE, which would end the
    // process by default.
    ssize_t n = ::send(sock_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Ends both directions but keeps the descriptor, which close releases later. A connection that is
// already gone (ENOTCONN) counts as success.
Status Stream::shutdown() {
  if (sock_.valid() && ::shutdown(sock_.fd(), SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return std::unexpected(errnoError("close", errno));
  }
  return {};
}

void Stream::close() {
  layer_.reset();
  sock_.close();
}

// Unread bytes lie between start_ and end_. The stream is kept by pointer, so it must outlive the
// reader and stay in place. The buffer starts uninitialised, which is fine as only received bytes
// are read.
BufferedReader::BufferedReader(Stream& stream, size_t capacity)
    : stream_(&stream), buf_(std::make_unique_for_overwrite<char[]>(capacity)), cap_(capacity) {}

Result<size_t> BufferedReader::recvSome(char* dst, size_t n) {
  // A plain socket seen readable returns its bytes at once: no wait of its
  // own first. A layer tries to read before it waits anyway, and may still
  // lack the rest of a record after the bytes that made the socket
  // readable: it keeps the limit.
  Deadline d = readable_ && !stream_->secure() ? std::nullopt : deadline_;
  readable_ = false;
  return stream_->readSome(dst, n, d);
}

// Discards whatever is buffered, so callers use it only once start_ has reached end_. False means
// the end of the stream, not a failure.
Result<bool> BufferedReader::fill() {
  start_ = end_ = 0;
  auto got = recvSome(buf_.get(), cap_);
  if (!got) return std::unexpected(got.error());
  end_ = *got;
  return *got > 0;
}

// Returns the line with its "\n", and joins pieces when it spans several fills. With "ab" in one
// read and "c\nd" in the next, the result is "abc\n" and "d" stays buffered.
Result<std::string> BufferedReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      // A last line without a newline is dropped and reported as "EOF", so a header cut at
      // "Content-" is not mistaken for a complete one.
      if (!*more) return fail("EOF");
    }
    const char* b = buf_.get() + start_;
    const void* nl = std::memchr(b, '\n', end_ - start_);
    if (nl) {
      size_t n = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
      line.append(b, n);
      start_ += n;
      return line;
    }
    line.append(b, end_ - start_);
    start_ = end_;
  }
}

// Delivers exactly n bytes or fails; buffered bytes are used first to keep the order. For n of 0
// it succeeds without touching the stream.
Status BufferedReader::readFull(char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (start_ < end_) {
      size_t take = std::min(n - done, end_ - start_);
      std::memcpy(dst + done, buf_.get() + start_, take);
      start_ += take;
      done += take;
      continue;
    }
    // Large reads go straight into the destination.
    if (n - done >= cap_) {
      auto got = recvSome(dst + done, n - done);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return fail(done == 0 ? "EOF" : "unexpected EOF");
      done += *got;
      continue;
    }
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    // "EOF" means that the stream ended before the first byte, "unexpected EOF" that it ended
    // partway through.
    if (!*more) return fail(done == 0 ? "EOF" : "unexpected EOF");
  }
  return {};
}

// Appends to out, taking first what earlier readLine calls left in the buffer. Here the end of the
// stream is the success case; on an error, out keeps what had arrived.
Status BufferedReader::readToEnd(std::string& out) {
  for (;;) {
    if (start_ < end_) {
      out.append(buf_.get() + start_, end_ - start_);
      start_ = end_;
    }
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

}  // namespace brovik
