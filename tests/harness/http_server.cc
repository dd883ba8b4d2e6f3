/*
 * A small HTTP/1.1 server on loopback whose answers come from a handler. One thread accepts
 * connections and gives each its own worker, which reads a request, records it, calls the handler
 * and writes the response, over and over until the connection ends. mu_ guards stopping_, conns_
 * and requests_, but the handler runs without it and can run in several workers at once. Stopping
 * relies on order: set the flag, wake whatever blocks, join the threads, then close the sockets.
 */
#include "tests/harness/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brovik::e2e {

namespace {

bool sameFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the client into an error here instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// The first match wins, whatever its case; a missing header and an empty one both give "".
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameFold(k, name)) return v;
  }
  return "";
}

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 128) != 0) {
    std::abort();
  }
  // The address was bound with port 0, so the port the system chose has to be asked for.
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptThread_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lk(mu_);
      // Checked under the lock because the destructor shuts down only the sockets it finds in
      // conns_. A connection accepted after that would leave its worker blocked in recv and the
      // join waiting for it.
      if (stopping_) {
        ::close(fd);
        return;
      }
      conns_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // Shut down but not closed: this wakes a worker blocked in recv, while the descriptor stays
    // valid until the workers are joined.
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before the workers, since this thread is the one that adds to workers_.
  acceptThread_.join();
  for (auto& t : workers_) t.join();
  for (int fd : conns_) ::close(fd);
  ::close(listenFd_);
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void HttpServer::serve(int fd) {
  bool reset = exchange(fd);
  std::lock_guard lk(mu_);
  // A server that stops closes what is left itself.
  if (stopping_) return;
  // Taken out of conns_ before the close and under the same lock, or the destructor could shut
  // down a reused descriptor number.
  conns_.erase(std::find(conns_.begin(), conns_.end(), fd));
  if (reset) {
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd);
}

// Serves requests until the connection is to end, and returns whether serve() should end it with a
// reset. buf outlives each round, so bytes of a next request that arrived early are kept.
bool HttpServer::exchange(int fd) {
  std::string buf;
  char chunk[65536];
  for (;;) {
    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    HttpRequest req;
    std::string head = buf.substr(0, headEnd);
    buf.erase(0, headEnd + 4);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::istringstream first(line);
      first >> req.method >> req.target;
    }
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      // For a value that is empty or all spaces the search gives npos, and erase then clears it.
      v.erase(0, v.find_first_not_of(' '));
      req.headers.emplace_back(line.substr(0, colon), v);
    }
    auto q = req.target.find('?');
    // "/a?b=1" gives path "/a" and query "b=1"; without a question mark q is npos and the path is
    // the whole target.
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    // Without the header this is atol of "", which is 0, so no body is awaited.
    size_t len = static_cast<size_t>(std::atol(req.header("Content-Length").c_str()));
    while (buf.size() < len) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    req.body = buf.substr(0, len);
    buf.erase(0, len);
    {
      // Recorded before the handler runs, so a test can see a request whose answer is still
      // delayed or never comes.
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    }
    HttpResponse resp = handler_(req);
    if (resp.delayMs > 0) {
      // Cut short when the server stops, so that a long delay does not
      // hold up the end of a test.
      std::unique_lock lk(mu_);
      // The wait releases mu_, so other connections go on meanwhile. It returns true only when the
      // server is stopping, and false once the full delay has passed.
      if (stopCv_.wait_for(lk, std::chrono::milliseconds(resp.delayMs), [this] { return stopping_; })) return false;
    }
    if (resp.hangUp) return resp.reset;
    // Raw bytes go out as they are, and the connection ends after them rather than taking another
    // request.
    if (!resp.raw.empty()) {
      sendAll(fd, resp.raw);
      if (resp.holdOpen) {
        std::unique_lock lk(mu_);
        stopCv_.wait(lk, [this] { return stopping_; });
      }
      return resp.reset;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
    if (!resp.contentType.empty()) out += "Content-Type: " + resp.contentType + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    // A HEAD request also gets the length of the body, which is then left out.
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n\r\n";
    if (req.method != "HEAD") out += resp.body;
    sendAll(fd, out);
    if (resp.reset || sameFold(req.header("Connection"), "close")) return resp.reset;
  }
}

std::string fixturesDir() { return BROVIK_FIXTURES; }

HttpResponse serveFixture(const HttpRequest& req) {
  std::string path = req.path == "/" ? "/index.html" : req.path;
  // The browser asks every site for its icon; a missing one would log a
  // 404 into the page's console, which the tests read.
  if (path == "/favicon.ico") path = "/dot.png";
  HttpResponse r;
  // Refuses ".." anywhere, even inside a name such as /a..b.css, before a file is opened.
  if (path.find("..") != std::string::npos) {
    r.status = 404;
    return r;
  }
  std::ifstream f(fixturesDir() + path, std::ios::binary);
  if (!f) {
    r.status = 404;
    r.body = "not found";
    r.contentType = "text/plain";
    return r;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  r.body = ss.str();
  if (path.ends_with(".css")) r.contentType = "text/css";
  if (path.ends_with(".js")) r.contentType = "application/javascript";
  if (path.ends_with(".png")) r.contentType = "image/png";
  if (path.ends_with(".json")) r.contentType = "application/json";
  return r;
}

}  // namespace brovik::e2e
