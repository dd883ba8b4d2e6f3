// A small loopback HTTP/1.1 server for tests: fixture pages for the
// browser, and scripted DevTools endpoints that a real browser cannot
// imitate (odd target lists, refused methods, error statuses).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brovik::e2e {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without its query
  std::string query;   // after "?", or empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // case-insensitive; "" when absent
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent instead of everything above when not empty, byte for byte; the
  // connection is closed afterwards.
  std::string raw;
  // Close the connection without answering.
  bool hangUp = false;
  // Close it with a reset (RST) rather than an orderly end (FIN), after
  // raw when there is one.
  bool reset = false;
  // Wait this long before answering.
  int delayMs = 0;
  // After sending raw, keep the connection open until the server stops (a
  // WebSocket or an event stream that stays open).
  bool holdOpen = false;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  // Every request received so far, in order.
  std::vector<HttpRequest> requests() const;

 private:
  void serve(int fd);
  // Answers the requests of one connection until it or the server ends;
  // whether the connection is to be reset.
  bool exchange(int fd);

  HttpHandler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
  bool stopping_ = false;
  std::condition_variable stopCv_;
};

// The directory of the fixture pages (tests/fixtures).
std::string fixturesDir();

// Serves the file of the fixtures directory named by the request path, or
// 404. "/" serves index.html, and "/favicon.ico" a small image (the
// browser asks for it on every page, and logs a 404 into the console).
HttpResponse serveFixture(const HttpRequest& req);

}  // namespace brovik::e2e
