// TLS client connections through OpenSSL, linked statically. The library
// is initialised on the first handshake only: a plain connection never
// touches it.

#include "functions/transport/tls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace brovik {
namespace {

// A waiting read or write looks at the socket again at least this often,
// so that progress made by the other thread's call is never missed.
constexpr int kPollSliceMs = 200;

int bioWrite(BIO* b, const char* p, int n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (w >= 0) return static_cast<int>(w);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

int bioRead(BIO* b, char* p, int n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t r = ::recv(fd, p, static_cast<size_t>(n), 0);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// The process's one client context: the trust store is read once.
struct Context {
  SSL_CTX* ctx = nullptr;
  BIO_METHOD* socketMethod = nullptr;
  std::string err;
};

bool isDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string libraryReason() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "error desconocido";
  if (const char* r = ERR_reason_error_string(e)) return r;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Trusted roots as OpenSSL's default paths give them: SSL_CERT_FILE and
// SSL_CERT_DIR (a list separated by colons) replace the built-in file and
// directory. The directory is a hashed one, from which only the roots a
// chain needs are read; the built-in bundle file holds the same roots and
// takes far longer to load, so it is read only when the built-in
// directory is missing.
void loadTrustStore(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const char* fileEnv = secure_getenv(X509_get_default_cert_file_env());
  const char* dirEnv = secure_getenv(X509_get_default_cert_dir_env());
  const char* dir = dirEnv ? dirEnv : X509_get_default_cert_dir();
  if (X509_LOOKUP* l = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(l, dir, X509_FILETYPE_PEM);
  }
  if (fileEnv) {
    X509_STORE_load_file(store, fileEnv);
  } else if (!dirEnv && !isDirectory(dir)) {
    X509_STORE_load_file(store, X509_get_default_cert_file());
  }
  // Like OpenSSL's own default paths: a missing file or directory is no
  // error here; verification then finds no issuer.
  ERR_clear_error();
}

Context makeContext() {
  Context c;
  // The host's openssl.cnf must not change what brovik does.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    c.err = "iniciar tls: " + libraryReason();
    return c;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    c.err = "contexto tls: " + libraryReason();
    return c;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that ends the stream without close_notify reads as the end of
  // the stream: the WebSocket layer above tells a cut-off message itself.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  loadTrustStore(ctx);

  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brovik socket");
  if (!m || !BIO_meth_set_write(m, bioWrite) || !BIO_meth_set_read(m, bioRead) || !BIO_meth_set_ctrl(m, bioCtrl) ||
      !BIO_meth_set_create(m, bioCreate)) {
    c.err = "bio tls: " + libraryReason();
    SSL_CTX_free(ctx);
    return c;
  }
  c.ctx = ctx;
  c.socketMethod = m;
  return c;
}

const Context& context() {
  static const Context c = makeContext();
  return c;
}

// Why a call of the library failed: its own reason, the system's error or
// the end of the stream. `sysErr` is errno right after the call.
std::string failureReason(int sslErr, int sysErr) {
  if (ERR_peek_last_error() != 0) return libraryReason();
  if (sslErr == SSL_ERROR_SYSCALL && sysErr != 0) return errnoError(sysErr).message();
  if (sslErr == SSL_ERROR_SYSCALL || sslErr == SSL_ERROR_ZERO_RETURN) return "EOF";
  return fmt::format("error {}", sslErr);
}

// Waits until fd is ready for `events` or a slice passes; false once the
// deadline has passed.
Result<bool> waitReady(int fd, short events, Deadline deadline) {
  int ms = remainingMs(deadline);
  if (deadline && ms == 0) return false;
  if (ms < 0 || ms > kPollSliceMs) ms = kPollSliceMs;
  pollfd p{fd, events, 0};
  if (::poll(&p, 1, ms) < 0 && errno != EINTR) return std::unexpected(errnoError("poll", errno));
  return true;
}

}  // namespace

Result<std::unique_ptr<TlsConn>> TlsConn::handshake(int fd, std::string_view serverNameIn, Deadline deadline) {
  const Context& c = context();
  if (!c.ctx) return fail(c.err);
  std::string name(serverNameIn);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

  ERR_clear_error();
  SSL* ssl = SSL_new(c.ctx);
  if (!ssl) return fail(libraryReason());
  std::unique_ptr<TlsConn> conn(new TlsConn(ssl));
  BIO* bio = BIO_new(c.socketMethod);
  if (!bio) return fail(libraryReason());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl, bio, bio);
  if (isIPAddress(name)) {
    // An address is checked against the certificate's IP entries and is
    // never sent as a server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1) {
      return fail(libraryReason());
    }
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1) {
      return fail(libraryReason());
    }
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(errnoError("fcntl", errno));
  }

  for (;;) {
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl);
    int sysErr = errno;
    if (rc == 1) return conn;
    int e = SSL_get_error(ssl, rc);
    short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0) {
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        return fail(fmt::format("certificado rechazado: {}", X509_verify_cert_error_string(verify)));
      }
      return fail(failureReason(e, sysErr));
    }
    auto ready = waitReady(fd, events, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return fail("i/o timeout");
  }
}

TlsConn::~TlsConn() { SSL_free(ssl_); }

Status startTls(Stream& stream, std::string_view serverName, Deadline deadline) {
  auto t = TlsConn::handshake(stream.fd(), serverName, deadline);
  if (!t) return std::unexpected(t.error());
  stream.setLayer(std::move(*t));
  return {};
}

Result<size_t> TlsConn::read(int fd, char* dst, size_t n, Deadline deadline) {
  for (;;) {
    short events = 0;
    {
      std::lock_guard lk(mu_);
      ERR_clear_error();
      errno = 0;
      size_t got = 0;
      int rc = SSL_read_ex(ssl_, dst, n, &got);
      int sysErr = errno;
      if (rc == 1) return got;
      int e = SSL_get_error(ssl_, rc);
      if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && sysErr == 0 && ERR_peek_last_error() == 0)) {
        return size_t{0};
      }
      if (e == SSL_ERROR_WANT_READ) events = POLLIN;
      if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
      if (events == 0) return fail("read: " + failureReason(e, sysErr));
    }
    auto ready = waitReady(fd, events, deadline);
    if (!ready) return fail("read: ", ready.error());
    if (!*ready) return fail("i/o timeout");
  }
}

bool TlsConn::pending() {
  std::lock_guard lk(mu_);
  return SSL_has_pending(ssl_) == 1;
}

Status TlsConn::write(int fd, std::string_view data) {
  while (!data.empty()) {
    short events = 0;
    {
      std::lock_guard lk(mu_);
      ERR_clear_error();
      errno = 0;
      size_t put = 0;
      int rc = SSL_write_ex(ssl_, data.data(), data.size(), &put);
      int sysErr = errno;
      if (rc == 1) {
        data.remove_prefix(put);
        continue;
      }
      int e = SSL_get_error(ssl_, rc);
      if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
      if (e == SSL_ERROR_WANT_READ) events = POLLIN;
      if (events == 0) return fail("write: " + failureReason(e, sysErr));
    }
    auto ready = waitReady(fd, events, std::nullopt);
    if (!ready) return fail("write: ", ready.error());
  }
  return {};
}

}  // namespace brovik
