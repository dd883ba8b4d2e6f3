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

Result<std::string> cdpGetPageWSURL(std::string_view hostIn, int64_t port, Deadline deadline) {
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

Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, int64_t port, Deadline deadline) {
  auto addr = parseWsURL(wsURL);
  if (!addr) return fail(fmt::format("parsear ws url {}: ", quote(wsURL)), addr.error());
  auto sock = dialHostPort(addr->hostPort, deadline);
  if (!sock) return fail(fmt::format("tcp dial {}: ", addr->hostPort), sock.error());
  auto reader = wsHandshake(sock->fd(), addr->hostPort, addr->target, deadline);
  if (!reader) {
    sock->close();
    return fail("ws handshake: ", reader.error());
  }
  return CDPConn::start(std::move(*sock), std::move(*reader), port);
}

Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view hostIn, int64_t port) {
  std::string host = hostIn.empty() ? "localhost" : std::string(hostIn);
  Deadline deadline = Clock::now() + kConnectTimeout;
  auto wsURL = cdpGetPageWSURL(host, port, deadline);
  if (!wsURL) return fail("cdp connect: ", wsURL.error());
  auto conn = CdpConnectWS(*wsURL, port, deadline);
  if (!conn) return fail("cdp connect: ", conn.error());
  return conn;
}

}  // namespace brovik
