// One HTTP/1.1 request per connection, and the reading of its answer
// (Content-Length, chunked, or to the end of the connection).

#include "functions/transport/http_client.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "functions/support/quote.h"

namespace brovik {
namespace {

// Limit of 1 MiB on the header lines of one response, counted with their line endings. The count
// restarts for the headers that follow an interim answer.
constexpr size_t kMaxHeaderBytes = 1 << 20;

// Strips blanks at both ends, and CR or LF only at the back, where readLine leaves them. The
// result is a view into the argument, so the underlying string must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Compares header names and values without regard to case. The casts matter because tolower is
// undefined for negative values, which a plain char can hold.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "GET" -> "Get", as Go names the request in its errors.
std::string methodWord(std::string_view m) {
  std::string w;
  for (size_t i = 0; i < m.size(); i++) {
    w.push_back(static_cast<char>(i == 0 ? m[i] : std::tolower(static_cast<unsigned char>(m[i]))));
  }
  return w;
}

// Appends decoded chunks to body until a chunk of size zero, then consumes the trailer. For
// "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\n" the body grows to 5 and then 12 bytes.
Status readChunked(BufferedReader& r, std::string& body) {
  for (;;) {
    auto line = r.readLine();
    // A chunked body must finish with a zero chunk, so a clean end of the stream here still means
    // a truncated answer.
    if (!line) return fail(line.error().message() == "EOF" ? std::string("unexpected EOF") : line.error().message());
    std::string_view sizeText = trim(*line);
    // Anything after a semicolon is a chunk extension and is ignored: "7;ext=1" leaves "7".
    if (auto semi = sizeText.find(';'); semi != std::string_view::npos) sizeText = trim(sizeText.substr(0, semi));
    uint64_t size = 0;
    auto [ptr, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    // The whole text must be one hexadecimal number. "zz" converts nothing, "5x" leaves a
    // remainder, and a value beyond 64 bits sets ec; all of them fail here.
    if (sizeText.empty() || ec != std::errc() || ptr != sizeText.data() + sizeText.size()) {
      return fail("malformed chunked encoding");
    }
    if (size == 0) break;
    // Testing size alone first keeps the sum from wrapping around for a huge chunk. The check also
    // comes before the resize, so an announced size cannot force a large allocation.
    if (size > kMaxHttpBody || body.size() + size > kMaxHttpBody) return fail("http: response body too large");
    size_t at = body.size();
    body.resize(at + size);
    if (auto st = r.readFull(body.data() + at, size); !st) return fail("unexpected EOF");
    char crlf[2];
    if (auto st = r.readFull(crlf, 2); !st) return fail("unexpected EOF");
    // The CRLF after the data is not part of the chunk size. If other bytes stand here, the size
    // did not match the data and the next size line could not be found.
    if (crlf[0] != '\r' || crlf[1] != '\n') return fail("malformed chunked encoding");
  }
  // Trailer lines up to the blank line; a connection that ends here is fine.
  for (;;) {
    auto line = r.readLine();
    if (!line || trim(*line).empty()) return {};
  }
}

}  // namespace

// Reads status line and headers, then picks the body framing in a fixed order: statuses without a
// body, chunked coding, Content-Length, and last the end of the connection. Bytes beyond a framed
// body are left unread.
Result<HttpReply> readHttpResponse(BufferedReader& r) {
  HttpReply reply;
  std::string statusLine;
  for (;;) {
    auto line = r.readLine();
    if (!line) {
      if (line.error().message() == "EOF") return fail("unexpected EOF");
      return std::unexpected(line.error());
    }
    statusLine = std::string(trim(*line));
    // "HTTP/1.1 200 OK"
    auto sp = statusLine.find(' ');
    if (sp == std::string::npos || !statusLine.starts_with("HTTP/")) {
      return fail(fmt::format("malformed HTTP response {}", quote(statusLine)));
    }
    // The code must be exactly three digits followed by a space or the end of the line. For
    // "HTTP/1.1 2000 OK" the digits "200" parse, but the next character is "0", so the line is
    // rejected.
    std::string_view codeText = std::string_view(statusLine).substr(sp + 1, 3);
    int code = 0;
    auto [ptr, ec] = std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
    if (codeText.size() != 3 || ec != std::errc() || ptr != codeText.data() + 3 || code < 100 ||
        (statusLine.size() > sp + 4 && statusLine[sp + 4] != ' ')) {
      return fail(fmt::format("malformed HTTP status code {}", quote(std::string(trim(statusLine.substr(sp + 1))))));
    }
    reply.status = code;
    // Headers.
    bool chunked = false;
    bool haveLength = false;
    uint64_t length = 0;
    size_t headerBytes = 0;
    for (;;) {
      auto h = r.readLine();
      if (!h) return fail("unexpected EOF");
      headerBytes += h->size();
      if (headerBytes > kMaxHeaderBytes) return fail("http: response headers too large");
      std::string_view hv = trim(*h);
      if (hv.empty()) break;
      auto colon = hv.find(':');
      if (colon == std::string_view::npos) return fail(fmt::format("malformed MIME header line: {}", hv));
      std::string_view name = trim(hv.substr(0, colon));
      std::string_view value = trim(hv.substr(colon + 1));
      if (equalFold(name, "Transfer-Encoding")) {
        chunked = equalFold(value, "chunked");
      } else if (equalFold(name, "Content-Length")) {
        // The length is unsigned, so "-1" fails to convert, as do an empty value and trailing
        // text.
        auto [p2, ec2] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || ec2 != std::errc() || p2 != value.data() + value.size()) {
          return fail(fmt::format("bad Content-Length {}", quote(std::string(value))));
        }
        haveLength = true;
      }
    }
    // Interim answers (100 Continue and the like) are followed by the real one.
    if (code >= 100 && code < 200 && code != 101) continue;
    // These statuses end with their headers, so a Content-Length sent with them is not acted on.
    // Waiting for 10 announced bytes after a 204 would stall or fail.
    if (code == 204 || code == 304 || code == 101) return reply;
    // Chunked coding wins over a Content-Length when both are present, as HTTP/1.1 requires.
    if (chunked) {
      if (auto st = readChunked(r, reply.body); !st) return std::unexpected(st.error());
      return reply;
    }
    if (haveLength) {
      // The limit is checked before the resize, since the length is only the peer's claim.
      if (length > kMaxHttpBody) return fail("http: response body too large");
      reply.body.resize(length);
      if (auto st = r.readFull(reply.body.data(), length); !st) {
        if (length == 0) return reply;
        return fail("unexpected EOF");
      }
      return reply;
    }
    if (auto st = r.readToEnd(reply.body); !st) return std::unexpected(st.error());
    if (reply.body.size() > kMaxHttpBody) return fail("http: response body too large");
    return reply;
  }
}

namespace {

// One request on a connection of its own. When the answer is the refusal
// of a name and `refusedBy` is given, it receives the address the dial
// reached.
Result<HttpReply> requestOnce(std::string_view method, std::string_view dialHost, int64_t port,
                              std::string_view hostHeader, std::string_view target, Deadline deadline,
                              std::string_view headers, std::string_view body, std::string* refusedBy) {
  auto sock = dialTcp(dialHost, port, deadline);
  if (!sock) return std::unexpected(sock.error());
  Stream conn(std::move(*sock));
  std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, hostHeader);
  req += headers;
  if (!body.empty() || method == "PUT" || method == "POST") req += fmt::format("Content-Length: {}\r\n", body.size());
  // Asking the server to close lets a body without a length be read to the end of the connection.
  req += "Connection: close\r\n\r\n";
  req += body;
  if (auto st = conn.writeAll(req); !st) return std::unexpected(st.error());
  BufferedReader reader(conn);
  reader.setDeadline(deadline);
  auto reply = readHttpResponse(reader);
  // The peer's address has to be taken here, while conn is still open. The refusal is recognised
  // by its text anywhere in the body, whatever the status.
  if (refusedBy && reply && reply->body.find(kHostRefusal) != std::string::npos) {
    auto peer = peerAddress(conn.fd());
    if (peer) *refusedBy = *peer;
  }
  return reply;
}

}  // namespace

Result<HttpReply> httpRequest(std::string_view method, std::string_view host, int64_t port, std::string_view target,
                              Deadline deadline, std::string_view headers, std::string_view body) {
  std::string hostPort = joinHostPort(host, port);
  std::string where = fmt::format("{} \"http://{}{}\": ", methodWord(method), hostPort, target);
  // The host goes unescaped into the Host header and the error texts. Control characters, spaces
  // and URL delimiters are refused before dialling, so a CRLF in the host cannot start another
  // header line. Bytes of 0x80 and above pass.
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
        c == 0x7F) {
      return fail(fmt::format("parse \"http://{}{}\": invalid character {} in host name", hostPort, target,
                              quote(std::string(1, c))));
    }
  }
  std::string refusedBy;
  auto reply = requestOnce(method, host, port, hostPort, target, deadline, headers, body, &refusedBy);
  // A host that is already an address would gain nothing from a second try. The repeat passes
  // nullptr for refusedBy, so at most two requests are made and a second refusal is returned as it
  // came.
  if (reply && !refusedBy.empty() && !isIPAddress(host)) {
    // Chromium serves DevTools only to a Host header that is localhost or
    // an address: once more, naming the address the name led to.
    reply = requestOnce(method, refusedBy, port, joinHostPort(refusedBy, port), target, deadline, headers, body,
                        nullptr);
  }
  if (!reply) return fail(where, reply.error());
  return reply;
}

}  // namespace brovik
