// TCP streams: dialling, whole writes and a buffered reader.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// An owned socket; closed when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close();
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Connects to host:port. The host is a name, an IPv4 address or an IPv6
// address (bare or in brackets); "localhost" is tried as 127.0.0.1, then
// ::1, without consulting the name service. Every address of the host is
// tried in turn until one accepts. Errors read like
// "dial tcp localhost:9222: connect: connection refused".
Result<Socket> dialTcp(std::string_view host, int64_t port, Deadline deadline = std::nullopt);

// The same for a "host:port" text ("[::1]:9222" for IPv6).
Result<Socket> dialHostPort(std::string_view hostPort, Deadline deadline = std::nullopt);

// Splits "host:port" at its last colon; brackets around the host are
// removed. Fails for a missing or non-numeric port.
Result<std::pair<std::string, int>> splitHostPort(std::string_view hostPort);

// Writes all of data, looping over partial writes. A peer that has gone
// gives an error (never SIGPIPE).
Status writeAll(int fd, std::string_view data);

// Reads from a stream through one buffer. Reads fail with "EOF" when the
// stream ends before the first byte of what was asked, "unexpected EOF"
// when it ends inside it, and "i/o timeout" once the deadline has passed.
class BufferedReader {
 public:
  explicit BufferedReader(int fd, size_t capacity = 65536);

  void setDeadline(Deadline d) { deadline_ = d; }

  // Bytes up to and including the next line feed.
  Result<std::string> readLine();
  // Exactly n bytes into dst.
  Status readFull(char* dst, size_t n);
  // Whatever the stream holds until it ends.
  Status readToEnd(std::string& out);

  // Bytes already buffered and not yet consumed.
  size_t buffered() const { return end_ - start_; }

 private:
  // Fills the empty buffer with at least one byte; false at end of stream.
  Result<bool> fill();
  Result<size_t> recvSome(char* dst, size_t n);

  int fd_;
  // Not cleared: only bytes read into it are ever looked at.
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t start_ = 0;
  size_t end_ = 0;
  Deadline deadline_;
};

}  // namespace brovik
