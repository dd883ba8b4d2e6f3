// New Session and Delete Session requests to a Selenium Grid, and the
// reading of their answers.

#include "functions/transport/webdriver.h"

#include <fmt/format.h>

#include <charconv>

#include "functions/support/duration.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"
#include "functions/support/url.h"

namespace brovik {
namespace {

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A path segment with every byte outside the unreserved set as %XX.
std::string escapeSegment(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (unreserved(c)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Sends one request to the grid within `timeout`; a request that is still
// unanswered then fails as "sin respuesta despues de <timeout>".
Result<HttpReply> gridRequest(const GridAddress& grid, std::string_view method, std::string_view target,
                              std::chrono::nanoseconds timeout, std::string_view headers = {},
                              std::string_view body = {}) {
  auto deadline = saturatingAdd(Clock::now(), timeout);
  std::string allHeaders = grid.authHeader + std::string(headers);
  auto reply = httpRequest(method, grid.host, grid.port, target, deadline, allHeaders, body);
  if (!reply && (Clock::now() >= deadline || reply.error().message().ends_with("i/o timeout"))) {
    return fail(fmt::format("sin respuesta despues de {}", durationText(timeout)));
  }
  return reply;
}

// The first line of a text, without trailing white space.
std::string_view firstLine(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<GridAddress> parseGridAddress(std::string_view url) {
  auto u = parseAddress(url);
  if (!u) return fail("direccion del grid ilegible: ", u.error());
  if (u->scheme != "http") {
    // A scheme not followed by "//" may be a user name ("user:pass@host").
    if (!u->hasAuthority) return fail("la direccion del grid debe ser http://");
    return fail(fmt::format("esquema {} no admitido: la direccion del grid debe ser http://", quote(u->scheme)));
  }
  if (!u->hasAuthority || u->host.empty()) return fail("la direccion del grid no tiene host");
  if (u->hasQuery || u->hasFragment) return fail("la direccion del grid no admite query ni fragmento");
  GridAddress g;
  g.host = std::string(u->host);
  if (u->hasPort && !u->port.empty()) {
    int64_t port = 0;
    auto [p, ec] = std::from_chars(u->port.data(), u->port.data() + u->port.size(), port);
    if (ec != std::errc() || p != u->port.data() + u->port.size() || port < 1 || port > 65535) {
      return fail(fmt::format("puerto del grid no valido: {}", quote(u->port)));
    }
    g.port = port;
  }
  std::string_view path = u->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  g.prefix = std::string(path);
  if (u->hasUserinfo) g.authHeader = "Authorization: " + basicAuthorization(u->userinfo) + "\r\n";
  return g;
}

std::string newSessionBody(const GridSessionOpts& opts) {
  JsonWriter w;
  w.beginObject();
  w.key("capabilities");
  w.beginObject();
  w.key("alwaysMatch");
  w.beginObject();
  w.key("browserName");
  w.string("chrome");
  w.key("goog:chromeOptions");
  w.beginObject();
  w.key("args");
  w.beginArray();
  if (opts.Headless) w.string("--headless=new");
  for (const auto& a : opts.ExtraArgs) w.string(a);
  w.endArray();
  w.endObject();
  w.endObject();
  w.endObject();
  w.endObject();
  return w.take();
}

Status webdriverStatus(const HttpReply& reply) {
  if (reply.status >= 200 && reply.status < 300) return {};
  auto doc = parseJson(std::string_view(reply.body));
  if (doc) {
    const JsonValue* value = jsonObj(&doc->root, "value");
    std::string_view error = value ? jsonStr(value, "error") : std::string_view();
    std::string_view message = value ? firstLine(jsonStr(value, "message")) : std::string_view();
    if (!error.empty() && !message.empty()) return fail(fmt::format("{}: {}", error, message));
    if (!message.empty()) return fail(std::string(message));
    if (!error.empty()) return fail(std::string(error));
  }
  return fail(fmt::format("estado HTTP {}", reply.status));
}

Result<GridSession> parseNewSessionReply(const HttpReply& reply) {
  if (auto st = webdriverStatus(reply); !st) return std::unexpected(st.error());
  auto doc = parseJson(std::string_view(reply.body));
  if (!doc) return fail("decode: ", doc.error());
  const JsonValue* value = jsonObj(&doc->root, "value");
  if (!value) return fail("la respuesta no trae value");
  GridSession s;
  s.id = std::string(jsonStr(value, "sessionId"));
  if (s.id.empty()) return fail("la respuesta no trae sessionId");
  const JsonValue* caps = jsonObj(value, "capabilities");
  if (caps) s.cdp = std::string(jsonStr(caps, "se:cdp"));
  if (s.cdp.empty()) return fail(fmt::format("la sesion {} no trae se:cdp (el grid no da acceso CDP)", quote(s.id)));
  return s;
}

Result<GridSession> gridNewSession(const GridAddress& grid, const GridSessionOpts& opts,
                                   std::chrono::nanoseconds timeout) {
  auto reply = gridRequest(grid, "POST", grid.prefix + "/session", timeout,
                           "Content-Type: application/json; charset=utf-8\r\n", newSessionBody(opts));
  if (!reply) return fail("grid nueva sesion: ", reply.error());
  auto s = parseNewSessionReply(*reply);
  if (!s) return fail("grid nueva sesion: ", s.error());
  return s;
}

Status gridDeleteSession(const GridAddress& grid, std::string_view sessionID, std::chrono::nanoseconds timeout) {
  if (sessionID.empty()) return fail("grid cerrar sesion: falta el id de la sesion");
  auto reply = gridRequest(grid, "DELETE", grid.prefix + "/session/" + escapeSegment(sessionID), timeout);
  if (!reply) return fail("grid cerrar sesion: ", reply.error());
  if (auto st = webdriverStatus(*reply); !st) return fail("grid cerrar sesion: ", st.error());
  // WebDriver answers with a JSON object holding "value" (null here);
  // anything else that answers 2xx (a web server, a proxy's page) is not
  // a grid and has ended nothing.
  auto doc = parseJson(std::string_view(reply->body));
  if (!doc || !doc->root.isObject() || !doc->root.find("value")) {
    return fail("grid cerrar sesion: la respuesta no es de WebDriver (falta value)");
  }
  return {};
}

}  // namespace brovik
