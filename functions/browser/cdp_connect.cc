// Connecting to a page target.

#include "functions/browser/cdp_connect.h"

#include <fmt/format.h>

#include "functions/browser/cdp_list_tabs.h"
#include "functions/browser/http_client.h"
#include "functions/support/json_parse.h"
#include "functions/support/quote.h"
#include "functions/support/url.h"

namespace brovik {
namespace {

// The table holds pointers into t, so decoding fills it in place. Keys that are absent from the
// item leave their member empty.
Status decodeTarget(const JsonValue& v, cdpTarget& t) {
  const TextField fields[] = {
      {"id", &t.ID}, {"type", &t.Type}, {"title", &t.Title}, {"url", &t.URL},
      {"webSocketDebuggerUrl", &t.WebSocketDebuggerURL},
  };
  return decodeTextFields(v, fields);
}

}  // namespace

Result<JsonDoc> decodeBody(std::string_view body) {
  // The scan only tells a blank body from a filled one; the parser still gets the whole text. A
  // blank body thus reports "EOF" instead of a syntax error.
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) i++;
  if (i == body.size()) return fail("EOF");
  return parseJson(body, true);
}

// A null object, an absent key and a null value all count as nothing to set and leave the fields
// as they were. A value of another kind stops with an error, and fields earlier in the table may
// have been written by then.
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

// Asks the browser's HTTP endpoint for its targets and picks one address. The same deadline also
// limits opening a new tab when no page is found.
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
  // An explicit id is binding: if it is unknown or has no address, the call fails and does not
  // fall back to another page. The target's type is not looked at.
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
  // The first usable page in the browser's own order wins. Pages without an address are passed
  // over.
  for (const auto& t : targets) {
    if (t.Type == "page" && !t.WebSocketDebuggerURL.empty()) return t.WebSocketDebuggerURL;
  }

  // No page: open one, as new-tab does.
  auto tab = CdpNewTab(host, port, "", deadline);
  if (!tab) return std::unexpected(tab.error());
  if (tab->WebSocketDebuggerURL.empty()) return fail("cdp new tab: webSocketDebuggerUrl vacio");
  return tab->WebSocketDebuggerURL;
}

Result<WsAddress> parseWsURL(std::string_view url) {
  auto u = parseURL(url);
  if (!u) return fail(fmt::format("parse {}: ", quote(url)), u.error());
  WsAddress a;
  a.hostPort = u->hostIsIPLiteral ? "[" + std::string(u->host) + "]" : std::string(u->host);
  if (u->hasPort) a.hostPort += ":" + std::string(u->port);
  if (a.hostPort.find(':') == std::string::npos) a.hostPort += ":80";
  a.target = u->path.empty() ? "/" : std::string(u->path);
  if (!u->query.empty()) {
    a.target += "?";
    a.target += u->query;
  }
  return a;
}

// Dials, upgrades and then hands both the socket and its reader to the new CDPConn. The port
// argument does not affect where it connects; that comes from the address.
Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, int64_t port, Deadline deadline) {
  auto addr = parseWsURL(wsURL);
  if (!addr) return fail(fmt::format("parsear ws url {}: ", quote(wsURL)), addr.error());
  auto sock = dialHostPort(addr->hostPort, deadline);
  if (!sock) return fail(fmt::format("tcp dial {}: ", addr->hostPort), sock.error());
  auto reader = wsHandshake(sock->fd(), addr->hostPort, addr->target, deadline);
  if (!reader) {
    // The handshake leaves the descriptor open when it fails, so it is closed here.
    sock->close();
    return fail("ws handshake: ", reader.error());
  }
  return CDPConn::start(std::move(*sock), std::move(*reader), port);
}

// Builds a name for messages. The query is left out, so whatever it carries does not show, and an
// address that does not parse becomes "--ws" instead of being repeated.
std::string cdpEndpointName(const CdpEndpoint& ep) {
  if (ep.ws.empty()) return fmt::format("{}:{}", ep.host, ep.port);
  auto u = parseURL(ep.ws);
  if (!u) return "--ws";
  std::string name = fmt::format("{}://{}", u->scheme, u->hostIsIPLiteral ? "[" + std::string(u->host) + "]" : std::string(u->host));
  if (u->hasPort) name += ":" + std::string(u->port);
  name += u->path;
  return name;
}

// A path of "/devtools/page/AB" gives "AB". An empty result means the address does not name one
// page, for instance because it is a browser address or has a further slash after the id, and
// CdpConnect then attaches to a page itself.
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

// The port a WebSocket address dials, for the session's record.
int64_t wsPort(std::string_view wsURL) {
  auto u = parseURL(wsURL);
  if (!u) return 0;
  if (u->hasPort && !u->port.empty()) {
    int64_t p = 0;
    for (char ch : u->port) {
      // Testing p before it is multiplied keeps it at 655359 or less, so a long run of digits
      // cannot overflow. The result 0 stands for no usable port.
      if (ch < '0' || ch > '9' || p > 65535) return 0;
      p = p * 10 + (ch - '0');
    }
    return p;
  }
  return u->scheme == "wss" ? 443 : 80;
}

// Runs before anything is dialled, so an http address is refused with a message about its scheme
// rather than a failed handshake.
Status checkWsScheme(std::string_view wsURL) {
  auto u = parseURL(wsURL);
  if (!u) return fail("direccion WebSocket ilegible: ", u.error());
  if (u->scheme != "ws" && u->scheme != "wss") {
    return fail(fmt::format("esquema {} no admitido: la direccion debe ser ws:// o wss://", quote(u->scheme)));
  }
  return {};
}

// Reads the targets of Target.getTargets.
struct TargetInfo {
  std::string id;
  std::string type;
};

// More lenient than the HTTP listing: an answer without a list gives an empty result, and an id or
// type that is missing or not text stays empty.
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

// Turns a browser-wide connection into one that speaks to a page. Its commands go out through
// sendRootCDP because no session exists until the last step.
Status cdpAttachPage(CDPConn* c, std::string_view targetID, Deadline deadline) {
  auto targets = getTargets(c, deadline);
  if (!targets) return std::unexpected(targets.error());
  std::string chosen;
  for (const auto& t : *targets) {
    // With an id given, a target of any type matches; without one, the first page does.
    if (targetID.empty() ? t.type == "page" : t.id == targetID) {
      chosen = t.id;
      break;
    }
  }
  // A requested target that is absent is an error. Only when none was requested does the code go
  // on to open a blank page.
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
  // Set last, once the id is known to be non-empty text, so a failed attach leaves the
  // connection's session untouched.
  c->setSession(std::string(sid->asString()));
  return {};
}

// Connects without attaching to a page, so no session is set and ep.target plays no part. A host
// and port alone are not enough here.
Result<std::unique_ptr<CDPConn>> CdpConnectBrowser(const CdpEndpoint& ep) {
  if (ep.ws.empty()) return fail("cdp connect: falta la direccion WebSocket");
  if (auto st = checkWsScheme(ep.ws); !st) return fail("cdp connect: ", st.error());
  Deadline deadline = Clock::now() + kConnectTimeout;
  auto conn = CdpConnectWS(ep.ws, wsPort(ep.ws), deadline);
  if (!conn) return fail("cdp connect: ", conn.error());
  return conn;
}

// Takes one of two routes. Without a WebSocket address it looks the page up over HTTP and connects
// to that page directly. With one it connects there first and attaches to a page only if the
// address does not name one. Each route uses a single deadline for all its steps.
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
  if (auto st = checkWsScheme(ep.ws); !st) return fail("cdp connect: ", st.error());
  std::string page = wsPageID(ep.ws);
  // A page address can serve only its own page, so asking for another is refused before dialling.
  // With no target given, the address decides.
  if (!page.empty() && !ep.target.empty() && page != ep.target) {
    return fail(fmt::format("cdp connect: la direccion es de la pagina {}, no de {}", quote(page), quote(ep.target)));
  }
  Deadline deadline = Clock::now() + kConnectTimeout;
  auto conn = CdpConnectWS(ep.ws, wsPort(ep.ws), deadline);
  if (!conn) return fail("cdp connect: ", conn.error());
  if (page.empty()) {
    // The connection is already running at this point, so it is closed before the error is
    // returned.
    if (auto st = cdpAttachPage(conn->get(), ep.target, deadline); !st) {
      (*conn)->closeConn();
      return fail("cdp connect: ", st.error());
    }
  }
  return conn;
}

// Leaves ws and target empty, which selects the HTTP route and the first available page, or a new
// one.
Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view host, int64_t port) {
  CdpEndpoint ep;
  ep.host = std::string(host);
  ep.port = port;
  return CdpConnect(ep);
}

}  // namespace brovik
