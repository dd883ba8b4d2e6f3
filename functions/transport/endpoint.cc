// Reading the connection flags into an Endpoint, and WebSocket addresses.

#include "functions/transport/endpoint.h"

#include <cctype>
#include <span>

#include <fmt/format.h>

#include "functions/transport/net.h"
#include "functions/support/crypto.h"
#include "functions/support/quote.h"
#include "functions/support/url.h"

namespace brovik {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; anything else is kept as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The id of a /devtools/page/ID path, or empty.
std::string pageIDOf(std::string_view path) {
  static constexpr std::string_view kPage = "/devtools/page/";
  if (!path.starts_with(kPage)) return {};
  path.remove_prefix(kPage.size());
  if (path.empty() || path.find('/') != std::string_view::npos) return {};
  return std::string(path);
}

}  // namespace

Result<WsAddress> parseWsURL(std::string_view url) {
  auto u = parseURL(url);
  if (!u) return fail(fmt::format("parse {}: ", quote(redactWsURL(url))), u.error());
  WsAddress a;
  if (equalFold(u->scheme, "wss")) {
    a.tls = true;
  } else if (!equalFold(u->scheme, "ws")) {
    return fail(fmt::format("esquema {} no admitido: solo ws o wss", quote(u->scheme)));
  }
  if (u->host.empty()) return fail(fmt::format("{}: falta el host", quote(redactWsURL(url))));
  a.host = std::string(u->host);
  a.hostPort = u->hostIsIPLiteral ? "[" + a.host + "]" : a.host;
  a.port = a.tls ? 443 : 80;
  if (u->hasPort && !u->port.empty()) {
    auto hp = splitHostPort("h:" + std::string(u->port));
    if (!hp) return fail(fmt::format("{}: puerto invalido", quote(redactWsURL(url))));
    a.port = hp->second;
    a.hostPort += ":" + std::string(u->port);
  }
  if (!a.tls && a.hostPort.find(':') == std::string::npos) a.hostPort += ":80";
  a.target = u->path.empty() ? "/" : std::string(u->path);
  if (u->hasQuery) {
    a.target += "?";
    a.target += u->query;
  }
  if (u->hasUserinfo) {
    std::string cred = percentDecode(u->userinfo);
    if (cred.find(':') == std::string::npos) cred += ":";
    a.authorization =
        "Basic " + base64Encode(std::span(reinterpret_cast<const uint8_t*>(cred.data()), cred.size()));
  }
  a.pageID = pageIDOf(u->path);
  return a;
}

std::string redactWsURL(std::string_view url) {
  std::string_view rest = url;
  std::string out;
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    out = std::string(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
    size_t authEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authEnd);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  out += rest.substr(0, rest.find_first_of("?#"));
  return out;
}

std::string endpointName(std::string_view host, int64_t port, std::string_view ws) {
  if (ws.empty()) return fmt::format("{}:{}", host, port);
  return redactWsURL(ws);
}

Result<Endpoint> parseEndpoint(std::string_view host, int64_t port, std::string_view ws, std::string_view target) {
  Endpoint ep;
  if (!host.empty()) ep.host = std::string(host);
  ep.port = port;
  ep.target = std::string(target);
  ep.name = endpointName(host, port, ws);
  if (!ws.empty()) {
    auto a = parseWsURL(ws);
    if (!a) return std::unexpected(a.error());
    ep.ws = std::move(*a);
  }
  return ep;
}

}  // namespace brovik
