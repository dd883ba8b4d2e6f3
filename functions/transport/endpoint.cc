// Reading the connection flags into an Endpoint, and WebSocket addresses.

#include "functions/transport/endpoint.h"

#include <cctype>

#include <fmt/format.h>

#include "functions/transport/net.h"
#include "functions/support/url.h"

namespace brovik {
namespace {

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
  auto u = parseAddress(url);
  if (!u) return std::unexpected(u.error());
  WsAddress a;
  if (equalFold(u->scheme, "wss")) {
    a.tls = true;
  } else if (!equalFold(u->scheme, "ws")) {
    return fail("solo ws:// o wss://");
  }
  if (u->host.empty()) return fail("falta el host");
  a.host = std::string(u->host);
  a.hostPort = u->hostIsIPLiteral ? "[" + a.host + "]" : a.host;
  a.port = a.tls ? 443 : 80;
  if (u->hasPort && !u->port.empty()) {
    auto hp = splitHostPort("h:" + std::string(u->port));
    if (!hp) return fail("puerto invalido");
    a.port = hp->second;
    a.hostPort += ":" + std::string(u->port);
  }
  if (!a.tls && a.hostPort.find(':') == std::string::npos) a.hostPort += ":80";
  a.target = u->path.empty() ? "/" : std::string(u->path);
  if (u->hasQuery) {
    a.target += "?";
    a.target += u->query;
  }
  if (u->hasUserinfo) a.authorization = basicAuthorization(u->userinfo);
  a.pageID = pageIDOf(u->path);
  return a;
}

std::string redactWsURL(std::string_view url) { return redactAddress(url); }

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
    if (!a) {
      std::string shown = addressSchemeAndHost(ws);
      return fail(shown.empty() ? "--ws: direccion invalida: " : fmt::format("--ws: direccion invalida: {}: ", shown),
                  a.error());
    }
    ep.ws = std::move(*a);
  }
  return ep;
}

}  // namespace brovik
