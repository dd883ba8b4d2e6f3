// Connecting to a page target.

#include "functions/transport/cdp_connect.h"

#include <cctype>

#include <fmt/format.h>

#include "functions/page/tabs.h"
#include "functions/transport/http_client.h"
#include "functions/support/crypto.h"
#include "functions/support/json_parse.h"
#include "functions/support/quote.h"
#include "functions/support/url.h"

namespace brovik {
namespace {

Status decodeTarget(const JsonValue& v, cdpTarget& t) {
  const TextField fields[] = {
      {"id", &t.ID}, {"type", &t.Type}, {"title", &t.Title}, {"url", &t.URL},
      {"webSocketDebuggerUrl", &t.WebSocketDebuggerURL},
  };
  return decodeTextFields(v, fields);
}

}  // namespace

Result<JsonDoc> decodeBody(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) i++;
  if (i == body.size()) return fail("EOF");
  return parseJson(body, true);
}

Status decodeTextFields(const JsonValue& obj, std::span<const TextField> fields) {
  if (obj.isNull()) return {};
  if (!obj.isObject()) return fail(fmt::format("json: cannot unmarshal {} into an object", jsonKindName(obj)));
  for (const auto& f : fields) {
    const JsonValue* v = obj.find(f.key);
    if (!v || v->isNull()) continue;
    if (!v->isString()) {
      return fail(fmt::format("json: cannot unmarshal {} into text field \"{}\"", jsonKindName(*v), f.key));
    }
    *f.field = std::string(v->asString());
  }
  return {};
}

Result<std::string> cdpGetPageWSURL(std::string_view hostIn, int64_t port, Deadline deadline,
                                    std::string_view targetID) {
  std::string host = hostIn.empty() ? "localhost" : std::string(hostIn);
  auto list = httpRequest("GET", host, port, "/json", deadline);
  if (!list) return fail("cdp targets: ", list.error());
  auto doc = decodeBody(list->body);
  if (!doc) return fail("cdp targets: decode: ", doc.error());
  if (!doc->root.isArray() && !doc->root.isNull()) {
    return fail("cdp targets: decode: ",
                Error(fmt::format("json: cannot unmarshal {} into a list of targets", jsonKindName(doc->root))));
  }
  std::vector<cdpTarget> targets;
  for (const JsonValue& item : doc->root.asArray()) {
    cdpTarget t;
    if (auto st = decodeTarget(item, t); !st) return fail("cdp targets: decode: ", st.error());
    targets.push_back(std::move(t));
  }
  if (!targetID.empty()) {
    for (const auto& t : targets) {
      if (t.ID != targetID) continue;
      if (t.WebSocketDebuggerURL.empty()) {
        return fail(fmt::format("el target {} no admite sesiones (webSocketDebuggerUrl vacio)", quote(targetID)));
      }
      return t.WebSocketDebuggerURL;
    }
    return fail(fmt::format("no hay target con id {}", quote(targetID)));
  }
  for (const auto& t : targets) {
    if (t.Type == "page" && !t.WebSocketDebuggerURL.empty()) return t.WebSocketDebuggerURL;
  }

  // No page: open one, as new-tab does.
  auto tab = CdpNewTab(host, port, "", deadline);
  if (!tab) return std::unexpected(tab.error());
  if (tab->WebSocketDebuggerURL.empty()) return fail("cdp new tab: webSocketDebuggerUrl vacio");
  return tab->WebSocketDebuggerURL;
}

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

// A stream whose WebSocket handshake is done, and the reader over it.
struct WsOpened {
  std::unique_ptr<Stream> stream;
  std::unique_ptr<BufferedReader> reader;
};

// Dials dialHost, runs TLS when the address asks for it and the
// handshake with `hostHeader`. On a refused handshake *refused tells
// whether it was the Host header, and *dialled names the address the
// dial reached.
Result<WsOpened> openWs(const WsAddress& a, const std::string& dialHost, const std::string& hostHeader,
                        Deadline deadline, bool* refused, std::string* dialled) {
  auto sock = dialTcp(dialHost, a.port, deadline);
  if (!sock) return fail(fmt::format("tcp dial {}: ", joinHostPort(dialHost, a.port)), sock.error());
  WsOpened o;
  o.stream = std::make_unique<Stream>(std::move(*sock));
  if (a.tls) {
    // The certificate names the host of the address, whatever was dialled.
    if (auto st = o.stream->startTls(a.host, deadline); !st) {
      return fail(fmt::format("tls handshake {}: ", joinHostPort(dialHost, a.port)), st.error());
    }
  }
  WsRequest req{hostHeader, a.target, a.authorization};
  auto reader = wsHandshake(*o.stream, req, deadline, refused);
  if (!reader) {
    if (refused && *refused && dialled) {
      auto peer = peerAddress(o.stream->fd());
      if (peer) *dialled = *peer;
    }
    return fail("ws handshake: ", reader.error());
  }
  o.reader = std::move(*reader);
  return o;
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

Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, int64_t port, Deadline deadline) {
  auto addr = parseWsURL(wsURL);
  if (!addr) return fail(fmt::format("parsear ws url {}: ", quote(redactWsURL(wsURL))), addr.error());
  bool refused = false;
  std::string dialled;
  auto opened = openWs(*addr, addr->host, addr->hostPort, deadline, &refused, &dialled);
  if (!opened && refused && !dialled.empty() && !isIPAddress(addr->host)) {
    // Chromium serves DevTools only to a Host header that is localhost or
    // an address: once more, naming the address the name led to.
    opened = openWs(*addr, dialled, joinHostPort(dialled, addr->port), deadline, nullptr, nullptr);
  }
  if (!opened) return std::unexpected(opened.error());
  return CDPConn::start(std::move(opened->stream), std::move(opened->reader), port);
}

std::string cdpEndpointName(const CdpEndpoint& ep) {
  if (ep.ws.empty()) return fmt::format("{}:{}", ep.host, ep.port);
  return redactWsURL(ep.ws);
}

std::string wsPageID(std::string_view wsURL) {
  auto u = parseURL(wsURL);
  if (!u) return {};
  static constexpr std::string_view kPage = "/devtools/page/";
  std::string_view path = u->path;
  if (!path.starts_with(kPage)) return {};
  path.remove_prefix(kPage.size());
  if (path.empty() || path.find('/') != std::string_view::npos) return {};
  return std::string(path);
}

namespace {

// The port a WebSocket address dials (for the session's record), after
// checking that the address is one brovik can open at all.
Result<int64_t> wsPort(std::string_view wsURL) {
  auto a = parseWsURL(wsURL);
  if (!a) return std::unexpected(a.error());
  return a->port;
}

// Reads the targets of Target.getTargets.
struct TargetInfo {
  std::string id;
  std::string type;
};

Result<std::vector<TargetInfo>> getTargets(CDPConn* c, Deadline deadline) {
  auto r = c->sendRootCDP("Target.getTargets", nullptr, deadline);
  if (!r) return std::unexpected(r.error());
  std::vector<TargetInfo> out;
  const JsonValue* infos = r->root.find("targetInfos");
  if (!infos || !infos->isArray()) return out;
  for (const JsonValue& info : infos->asArray()) {
    TargetInfo t;
    if (const JsonValue* v = info.find("targetId"); v && v->isString()) t.id = std::string(v->asString());
    if (const JsonValue* v = info.find("type"); v && v->isString()) t.type = std::string(v->asString());
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

Status cdpAttachPage(CDPConn* c, std::string_view targetID, Deadline deadline) {
  auto targets = getTargets(c, deadline);
  if (!targets) return std::unexpected(targets.error());
  std::string chosen;
  for (const auto& t : *targets) {
    if (targetID.empty() ? t.type == "page" : t.id == targetID) {
      chosen = t.id;
      break;
    }
  }
  if (chosen.empty() && !targetID.empty()) return fail(fmt::format("no hay target con id {}", quote(targetID)));
  if (chosen.empty()) {
    JsonValue params = JsonValue::object({{"url", JsonValue::string("about:blank")}});
    auto created = c->sendRootCDP("Target.createTarget", &params, deadline);
    if (!created) return std::unexpected(created.error());
    if (const JsonValue* v = created->root.find("targetId"); v && v->isString()) chosen = std::string(v->asString());
    if (chosen.empty()) return fail("cdp new tab: la respuesta no trae id");
  }
  JsonValue params = JsonValue::object({
      {"targetId", JsonValue::string(chosen)},
      {"flatten", JsonValue::boolean(true)},
  });
  auto attached = c->sendRootCDP("Target.attachToTarget", &params, deadline);
  if (!attached) return std::unexpected(attached.error());
  const JsonValue* sid = attached->root.find("sessionId");
  if (!sid || !sid->isString() || sid->asString().empty()) return fail("cdp attach: la respuesta no trae sessionId");
  c->setSession(std::string(sid->asString()));
  return {};
}

Result<std::unique_ptr<CDPConn>> CdpConnectBrowser(const CdpEndpoint& ep) {
  if (ep.ws.empty()) return fail("cdp connect: falta la direccion WebSocket");
  auto port = wsPort(ep.ws);
  if (!port) return fail("cdp connect: ", port.error());
  Deadline deadline = Clock::now() + kConnectTimeout;
  auto conn = CdpConnectWS(ep.ws, *port, deadline);
  if (!conn) return fail("cdp connect: ", conn.error());
  return conn;
}

Result<std::unique_ptr<CDPConn>> CdpConnect(const CdpEndpoint& ep) {
  if (ep.ws.empty()) {
    std::string host = ep.host.empty() ? "localhost" : ep.host;
    Deadline deadline = Clock::now() + kConnectTimeout;
    auto wsURL = cdpGetPageWSURL(host, ep.port, deadline, ep.target);
    if (!wsURL) return fail("cdp connect: ", wsURL.error());
    auto conn = CdpConnectWS(*wsURL, ep.port, deadline);
    if (!conn) return fail("cdp connect: ", conn.error());
    return conn;
  }
  auto port = wsPort(ep.ws);
  if (!port) return fail("cdp connect: ", port.error());
  std::string page = wsPageID(ep.ws);
  if (!page.empty() && !ep.target.empty() && page != ep.target) {
    return fail(fmt::format("cdp connect: la direccion es de la pagina {}, no de {}", quote(page), quote(ep.target)));
  }
  Deadline deadline = Clock::now() + kConnectTimeout;
  auto conn = CdpConnectWS(ep.ws, *port, deadline);
  if (!conn) return fail("cdp connect: ", conn.error());
  if (page.empty()) {
    if (auto st = cdpAttachPage(conn->get(), ep.target, deadline); !st) {
      (*conn)->closeConn();
      return fail("cdp connect: ", st.error());
    }
  }
  return conn;
}

Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view host, int64_t port) {
  CdpEndpoint ep;
  ep.host = std::string(host);
  ep.port = port;
  return CdpConnect(ep);
}

}  // namespace brovik
