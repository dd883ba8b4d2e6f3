// TLS over a connected socket, for Stream (net.h). Nothing of the TLS
// library is touched until the first handshake.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "functions/transport/net.h"
#include "functions/support/error.h"

struct ssl_st;

namespace brovik {

// Milliseconds left until the deadline for poll: -1 without one, 0 once
// it has passed.
int remainingMs(Deadline d);

// One TLS client connection. The socket is switched to non-blocking mode
// for it: reads and writes wait in poll, never inside the library, so
// that one reader thread and one writer at a time can share the
// connection (the library's calls are serialised by a lock that is never
// held while waiting).
class TlsConn {
 public:
  static Result<std::unique_ptr<TlsConn>> handshake(int fd, std::string_view serverName, Deadline deadline);
  ~TlsConn();
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  Result<size_t> read(int fd, char* dst, size_t n, Deadline deadline);
  Status write(int fd, std::string_view data);

 private:
  explicit TlsConn(ssl_st* ssl) : ssl_(ssl) {}
  std::mutex mu_;
  ssl_st* ssl_;
};

}  // namespace brovik
