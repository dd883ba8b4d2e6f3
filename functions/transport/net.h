// Byte streams: dialling TCP, host and port texts, whole writes and a
// buffered reader. A layer such as TLS (tls.h) goes between the socket and
// the stream without this file knowing it.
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

// The host and port of an address as a URL or a Host header writes them:
// an IPv6 address in brackets ("[::1]:9222"), anything else as given.
std::string joinHostPort(std::string_view host, int64_t port);

// True when host is an IPv4 or IPv6 address (brackets allowed), not a name.
bool isIPAddress(std::string_view host);

// The numeric address of a connected socket's peer ("127.0.0.1", "::1").
Result<std::string> peerAddress(int fd);

// Milliseconds left until the deadline for poll: -1 without one, 0 once
// it has passed.
int remainingMs(Deadline d);

// What a layer over the socket (TLS) does in place of plain reads and
// writes. The layer is handed the socket's descriptor for each call.
class StreamLayer {
 public:
  virtual ~StreamLayer() = default;
  virtual Result<size_t> read(int fd, char* dst, size_t n, Deadline deadline) = 0;
  virtual Status write(int fd, std::string_view data) = 0;
  // Whether bytes already taken from the socket wait inside the layer (a
  // read would return them without the socket being readable).
  virtual bool pending() { return false; }
};

// A connected byte stream: plain TCP, or a layer (TLS) over TCP once one
// has been set. Reading and writing may run at the same time on two threads
// (one reader, writers serialised by the caller); shutdown may be called
// from a third to wake a blocked reader. A plain stream uses the socket
// as it is, blocking, and costs nothing beyond it.
class Stream {
 public:
  Stream();
  explicit Stream(Socket s);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  int fd() const { return sock_.fd(); }
  bool valid() const { return sock_.valid(); }
  bool secure() const { return layer_ != nullptr; }

  // Puts a layer between the socket and the stream's reads and writes
  // (from then on every byte goes through it).
  void setLayer(std::unique_ptr<StreamLayer> layer) { layer_ = std::move(layer); }

  // Reads at most n bytes; 0 at end of stream. Fails with "i/o timeout"
  // once the deadline has passed.
  Result<size_t> readSome(char* dst, size_t n, Deadline deadline);

  // Writes all of data, looping over partial writes. A peer that has gone
  // gives an error (never SIGPIPE).
  Status writeAll(std::string_view data);

  // Whether a read would return bytes the socket no longer shows as
  // readable (held by the layer).
  bool pending() { return layer_ && layer_->pending(); }

  // Shuts both directions of the socket down: a blocked read returns at
  // once. The descriptor stays open until the stream is closed.
  Status shutdown();
  void close();

 private:
  Socket sock_;
  std::unique_ptr<StreamLayer> layer_;
};

// Reads from a stream through one buffer. Reads fail with "EOF" when the
// stream ends before the first byte of what was asked, "unexpected EOF"
// when it ends inside it, and "i/o timeout" once the deadline has passed.
class BufferedReader {
 public:
  // The stream must outlive the reader.
  explicit BufferedReader(Stream& stream, size_t capacity = 65536);

  void setDeadline(Deadline d) { deadline_ = d; }

  // Bytes up to and including the next line feed.
  Result<std::string> readLine();
  // Exactly n bytes into dst.
  Status readFull(char* dst, size_t n);
  // Whatever the stream holds until it ends.
  Status readToEnd(std::string& out);

  // Bytes already buffered and not yet consumed.
  size_t buffered() const { return end_ - start_; }

  // Says that the stream was just seen readable (a poll of the caller's
  // own): the next read from a plain socket goes without waiting for it
  // first.
  void markReadable() { readable_ = true; }

 private:
  // Fills the empty buffer with at least one byte; false at end of stream.
  Result<bool> fill();
  Result<size_t> recvSome(char* dst, size_t n);

  Stream* stream_;
  // Not cleared: only bytes read into it are ever looked at.
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t start_ = 0;
  size_t end_ = 0;
  Deadline deadline_;
  bool readable_ = false;
};

}  // namespace brovik
