// A small HTTP/1.1 client for the browser's DevTools endpoints and a
// grid's WebDriver endpoints, one request per connection.
#pragma once

#include <string>
#include <string_view>

#include "functions/transport/net.h"
#include "functions/support/error.h"

namespace brovik {

struct HttpReply {
  int status = 0;
  std::string body;
};

// Chromium's answer to a DevTools request (HTTP or WebSocket) whose Host
// header is a name other than localhost.
inline constexpr std::string_view kHostRefusal = "Host header is specified and is not an IP address or localhost.";

// The largest response body accepted.
inline constexpr size_t kMaxHttpBody = 64u << 20;

// Sends `method` for `target` (path and query) to http://host:port. The
// host is written into the address and the Host header as given, an IPv6
// address in brackets. When the answer is Chromium's refusal of a name
// (kHostRefusal), the request is sent once more to the address the name
// led to, naming that address as the Host. The body may be framed by Content-Length, by chunked
// transfer coding or by the end of the connection. Errors read like Go's:
// Get "http://localhost:9222/json": dial tcp localhost:9222: connect:
// connection refused. Without a deadline the request waits as long as
// the server keeps the connection open. `headers` are extra header lines,
// each ending in CRLF; a non-empty `body` is sent with its Content-Length
// (PUT and POST always carry one, 0 without a body).
Result<HttpReply> httpRequest(std::string_view method, std::string_view host, int64_t port, std::string_view target,
                              Deadline deadline = std::nullopt, std::string_view headers = {},
                              std::string_view body = {});

// Reads one HTTP response from a stream; used by httpRequest and tested
// on raw bytes.
Result<HttpReply> readHttpResponse(BufferedReader& reader);

}  // namespace brovik
