// list-tabs, new-tab, close-tab and activate-tab.

#include "brovik/cli.h"
#include "functions/page/tabs.h"
#include "functions/transport/cdp_connect.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// The list as an indented JSON array; devtoolsFrontendUrl only when set.
std::string tabsJson(const std::vector<CdpTab>& tabs) {
  JsonWriter w(2);
  w.beginArray();
  for (const auto& t : tabs) {
    w.beginObject();
    w.key("id");
    w.string(t.ID);
    w.key("type");
    w.string(t.Type);
    w.key("title");
    w.string(t.Title);
    w.key("url");
    w.string(t.URL);
    w.key("webSocketDebuggerUrl");
    w.string(t.WebSocketDebuggerURL);
    if (!t.DevtoolsFrontendURL.empty()) {
      w.key("devtoolsFrontendUrl");
      w.string(t.DevtoolsFrontendURL);
    }
    w.endObject();
  }
  w.endArray();
  std::string text = w.take();
  text += '\n';
  return text;
}

// Runs request(deadline, &answered) on the DevTools HTTP endpoints: it
// waits as long as connecting may, and a browser that did not answer at
// all is out of reach for every later line of a batch too.
template <class Request>
auto askEndpoints(Link* link, Request request) {
  bool answered = true;
  auto result = request(Clock::now() + kConnectTimeout, &answered);
  if (!answered) link->unreachable();
  return result;
}

}  // namespace

// With --ws the tab subcommands work through the Target domain of that
// address; otherwise through the browser's HTTP endpoints.
int cmdListTabs(Ctx& ctx, Args args) {
  FlagSet fs("list-tabs");
  auto conn = ctx.addConnFlags(fs, false);
  auto* format = fs.String("format", "json", "json|text");
  auto* type = fs.String("type", "", "filtrar por type (page|iframe|service_worker|...)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  Link* link = ctx.link(conn);
  const Endpoint* http = link->httpEndpoint();
  Result<std::vector<CdpTab>> tabs;
  if (http) {
    tabs = askEndpoints(link, [&](Deadline d, bool* a) { return CdpListTabs(http->host, http->port, d, a); });
  } else {
    CDPConn* c = ctx.connectBrowser(conn);
    if (!c) return 1;
    tabs = CdpListTabs(c);
  }
  if (!tabs) return ctx.fail("list-tabs: {}", tabs.error().message());
  if (!type->empty()) std::erase_if(*tabs, [&](const CdpTab& t) { return t.Type != *type; });
  if (*format == "text") {
    std::string text;
    for (const auto& t : *tabs) text += fmt::format("{}\t{}\t{}\t{}\n", t.ID, t.Type, t.Title, t.URL);
    ctx.out(text);
  } else {
    ctx.out(tabsJson(*tabs));
  }
  return 0;
}

int cmdNewTab(Ctx& ctx, Args args) {
  FlagSet fs("new-tab");
  auto conn = ctx.addConnFlags(fs, false);
  auto* url = fs.String("url", "", "URL inicial (vacio = about:blank)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  Link* link = ctx.link(conn);
  const Endpoint* http = link->httpEndpoint();
  Result<CdpTab> tab;
  if (http) {
    tab = askEndpoints(link, [&](Deadline d, bool* a) { return CdpNewTab(http->host, http->port, *url, d, a); });
  } else {
    CDPConn* c = ctx.connectBrowser(conn);
    if (!c) return 1;
    tab = CdpNewTab(c, *url);
  }
  if (!tab) return ctx.fail("new-tab: {}", tab.error().message());
  ctx.out(fmt::format("id={} url={} ws={}\n", tab->ID, tab->URL, tab->WebSocketDebuggerURL));
  return 0;
}

namespace {

// close-tab and activate-tab differ only in their word and operation.
int tabByID(Ctx& ctx, Args args, const char* word,
            Status (*viaHTTP)(std::string_view, int64_t, std::string_view, Deadline, bool*),
            Status (*viaCDP)(CDPConn*, std::string_view)) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs, false);
  auto* id = fs.String("id", "", "id de la pesta\u00f1a (obligatorio)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (id->empty()) return ctx.fail("--id obligatorio");
  Link* link = ctx.link(conn);
  const Endpoint* http = link->httpEndpoint();
  Status st;
  if (http) {
    st = askEndpoints(link, [&](Deadline d, bool* a) { return viaHTTP(http->host, http->port, *id, d, a); });
  } else {
    CDPConn* c = ctx.connectBrowser(conn);
    if (!c) return 1;
    st = viaCDP(c, *id);
  }
  if (!st) return ctx.fail("{}: {}", word, st.error().message());
  return 0;
}

}  // namespace

int cmdCloseTab(Ctx& ctx, Args args) { return tabByID(ctx, args, "close-tab", CdpCloseTab, CdpCloseTab); }

int cmdActivateTab(Ctx& ctx, Args args) {
  return tabByID(ctx, args, "activate-tab", CdpActivateTab, CdpActivateTab);
}

}  // namespace brovik
