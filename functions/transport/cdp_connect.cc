// Opening a CDP session on a page, by whichever way the endpoint gives.

#include "functions/transport/cdp_connect.h"

#include <fmt/format.h>

#include "functions/transport/devtools_http.h"
#include "functions/transport/http_client.h"
#include "functions/transport/tls.h"
#include "functions/transport/websocket.h"
#include "functions/support/quote.h"

namespace brovik {

Result<std::string> cdpGetPageWSURL(std::string_view hostIn, int64_t port, Deadline deadline,
                                    std::string_view targetID) {
  std::string host = hostIn.empty() ? "localhost" : std::string(hostIn);
  auto list = httpRequest("GET", host, port, "/json", deadline);
  if (!list) return fail("cdp targets: ", list.error());
  auto targets = decodeTargetList(list->body);
  if (!targets) return fail("cdp targets: ", targets.error());
  if (!targetID.empty()) {
    for (const auto& t : *targets) {
      if (t.ID != targetID) continue;
      if (t.WebSocketDebuggerURL.empty()) {
        return fail(fmt::format("el target {} no admite sesiones (webSocketDebuggerUrl vacio)", quote(targetID)));
      }
      return t.WebSocketDebuggerURL;
    }
    return fail(fmt::format("no hay target con id {}", quote(targetID)));
  }
  for (const auto& t : *targets) {
    if (t.Type == "page" && !t.WebSocketDebuggerURL.empty()) return t.WebSocketDebuggerURL;
  }

  // No page: open one, as new-tab does.
  auto tab = devtoolsNewTab(host, port, "", deadline);
  if (!tab) return std::unexpected(tab.error());
  if (tab->WebSocketDebuggerURL.empty()) return fail("cdp new tab: webSocketDebuggerUrl vacio");
  return tab->WebSocketDebuggerURL;
}

namespace {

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
    if (auto st = startTls(*o.stream, a.host, deadline); !st) {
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

Result<std::unique_ptr<CDPConn>> CdpConnectWS(const WsAddress& a, Deadline deadline) {
  bool refused = false;
  std::string dialled;
  auto opened = openWs(a, a.host, a.hostPort, deadline, &refused, &dialled);
  if (!opened && refused && !dialled.empty() && !isIPAddress(a.host)) {
    // Chromium serves DevTools only to a Host header that is localhost or
    // an address: once more, naming the address the name led to.
    opened = openWs(a, dialled, joinHostPort(dialled, a.port), deadline, nullptr, nullptr);
  }
  if (!opened) return std::unexpected(opened.error());
  auto conn = CDPConn::start(std::move(opened->stream), std::move(opened->reader));
  conn->setTarget(a.pageID);
  return conn;
}

Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, Deadline deadline) {
  auto addr = parseWsURL(wsURL);
  if (!addr) return fail(fmt::format("parsear ws url {}: ", quote(redactWsURL(wsURL))), addr.error());
  return CdpConnectWS(*addr, deadline);
}

Result<std::unique_ptr<CDPConn>> cdpAttachPage(CDPConn* c, std::string_view targetID, Deadline deadline) {
  auto r = c->sendRootCDP("Target.getTargets", nullptr, deadline);
  if (!r) return std::unexpected(r.error());
  // The browser lists its targets in an order that changes as pages
  // navigate; the first page is the one with the lowest id (in byte
  // order), which stays the same while the set of pages does.
  std::string chosen;
  bool found = false;
  if (const JsonValue* infos = r->root.find("targetInfos"); infos && infos->isArray()) {
    for (const JsonValue& info : infos->asArray()) {
      std::string_view id = jsonStr(&info, "targetId");
      if (!targetID.empty()) {
        if (id != targetID) continue;
        chosen = std::string(id);
        found = true;
        break;
      }
      if (jsonStr(&info, "type") == "page" && !id.empty() && (!found || id < chosen)) {
        chosen = std::string(id);
        found = true;
      }
    }
  }
  if (chosen.empty() && !targetID.empty()) return fail(fmt::format("no hay target con id {}", quote(targetID)));
  if (chosen.empty()) {
    JsonValue params = JsonValue::object({{"url", JsonValue::string("about:blank")}});
    auto created = c->sendRootCDP("Target.createTarget", &params, deadline);
    if (!created) return std::unexpected(created.error());
    chosen = std::string(jsonStr(&created->root, "targetId"));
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
  return c->attach(std::string(sid->asString()), chosen);
}

Result<std::unique_ptr<CDPConn>> CdpConnectBrowser(const Endpoint& ep, bool* noAddress) {
  const Deadline deadline = Clock::now() + kConnectTimeout;
  Result<std::unique_ptr<CDPConn>> conn;
  bool answered = true;
  if (noAddress) *noAddress = false;
  if (ep.ws) {
    conn = CdpConnectWS(*ep.ws, deadline);
  } else if (auto wsURL = devtoolsBrowserWSURL(ep.host, ep.port, deadline, &answered)) {
    conn = CdpConnectWS(*wsURL, deadline);
    if (!conn && noAddress) *noAddress = true;
  } else {
    if (noAddress) *noAddress = answered;
    conn = std::unexpected(wsURL.error());
  }
  if (!conn) return fail("cdp connect: ", conn.error());
  return conn;
}

Result<std::unique_ptr<CDPConn>> CdpConnect(const Endpoint& ep) {
  Deadline deadline = Clock::now() + kConnectTimeout;
  if (!ep.ws) {
    auto wsURL = cdpGetPageWSURL(ep.host, ep.port, deadline, ep.target);
    if (!wsURL) return fail("cdp connect: ", wsURL.error());
    auto conn = CdpConnectWS(*wsURL, deadline);
    if (!conn) return fail("cdp connect: ", conn.error());
    return conn;
  }
  const std::string& page = ep.ws->pageID;
  if (!page.empty() && !ep.target.empty() && page != ep.target) {
    return fail(fmt::format("cdp connect: la direccion es de la pagina {}, no de {}", quote(page), quote(ep.target)));
  }
  auto conn = CdpConnectWS(*ep.ws, deadline);
  if (!conn) return fail("cdp connect: ", conn.error());
  if (page.empty()) {
    auto attached = cdpAttachPage(conn->get(), ep.target, deadline);
    if (!attached) {
      (*conn)->closeConn();
      return fail("cdp connect: ", attached.error());
    }
    // The browser's own session goes; the page's speaks for the browser
    // too (sendRootCDP).
    return attached;
  }
  return conn;
}

Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view host, int64_t port) {
  auto ep = parseEndpoint(host, port, "");
  if (!ep) return fail("cdp connect: ", ep.error());
  return CdpConnect(*ep);
}

}  // namespace brovik
