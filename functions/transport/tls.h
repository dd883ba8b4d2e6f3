// TLS over a connected stream (net.h), as a layer of the stream. Nothing
// of the TLS library is touched until the first handshake.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "functions/transport/net.h"
#include "functions/support/error.h"

struct ssl_st;

namespace brovik {

// Runs the TLS client handshake (TLS 1.2 or 1.3) over the connected
// stream, verifying the peer's certificate against the system's trust
// store and its name against serverName (a host name, sent as SNI, or an
// IP address); then every byte of the stream goes through TLS. Fails
// saying why ("certificado rechazado: " and the verifier's reason, the
// library's reason, "EOF"), "i/o timeout" once the deadline has passed.
Status startTls(Stream& stream, std::string_view serverName, Deadline deadline);

// One TLS client connection. The socket is switched to non-blocking mode
// for it: reads and writes wait in poll, never inside the library, so
// that one reader thread and one writer at a time can share the
// connection (the library's calls are serialised by a lock that is never
// held while waiting).
class TlsConn : public StreamLayer {
 public:
  static Result<std::unique_ptr<TlsConn>> handshake(int fd, std::string_view serverName, Deadline deadline);
  ~TlsConn() override;
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  Result<size_t> read(int fd, char* dst, size_t n, Deadline deadline) override;
  Status write(int fd, std::string_view data) override;
  bool pending() override;

 private:
  explicit TlsConn(ssl_st* ssl) : ssl_(ssl) {}
  std::mutex mu_;
  ssl_st* ssl_;
};

}  // namespace brovik
