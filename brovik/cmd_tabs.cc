// list-tabs, new-tab, close-tab and activate-tab.

#include "brovik/cli.h"
#include "functions/page/tabs.h"
#include "functions/transport/cdp_connect.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// The list as an indented JSON array; devtoolsFrontendUrl only when set,
// browserContextId only when asked for.
std::string tabsJson(const std::vector<CdpTab>& tabs, bool contexts) {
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
    if (contexts) {
      w.key("browserContextId");
      w.string(t.BrowserContextID);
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
// address; otherwise through the browser's HTTP endpoints, and the Target
// domain of the browser's own address for what only it knows (browser
// contexts), where that address is to be had.
int cmdListTabs(Ctx& ctx, Args args) {
  FlagSet fs("list-tabs");
  auto conn = ctx.addConnFlags(fs, false);
  auto* format = fs.String("format", "json", "json|text");
  auto* type = fs.String("type", "", "filtrar por type (page|iframe|service_worker|...)");
  auto* contexts = fs.Bool("contexts", false, "mostrar el contexto de navegador de cada target (JSON: browserContextId; texto: quinta columna)");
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
  // Only the browser's own address tells the contexts.
  if (*contexts && http && !tabs->empty()) {
    CDPConn* c = ctx.connectBrowser(conn);
    if (!c) return 1;
    if (auto st = CdpTabContexts(c, *tabs); !st) return ctx.fail("list-tabs: {}", st.error().message());
  }
  if (*format == "text") {
    std::string text;
    for (const auto& t : *tabs) {
      text += fmt::format("{}\t{}\t{}\t{}", t.ID, t.Type, t.Title, t.URL);
      if (*contexts) text += "\t" + t.BrowserContextID;
      text += '\n';
    }
    ctx.out(text);
  } else {
    ctx.out(tabsJson(*tabs, *contexts));
  }
  return 0;
}

int cmdNewTab(Ctx& ctx, Args args) {
  FlagSet fs("new-tab");
  auto conn = ctx.addConnFlags(fs, false);
  auto* url = fs.String("url", "", "URL inicial (vacio = about:blank)");
  auto* isolated = fs.Bool("isolated", false, "en un contexto de navegador nuevo (cookies y storage propios)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  Link* link = ctx.link(conn);
  const Endpoint* http = link->httpEndpoint();
  Result<CdpTab> tab;
  if (*isolated) {
    CDPConn* c = ctx.connectBrowser(conn);
    if (!c) return 1;
    tab = CdpNewIsolatedTab(c, *url);
    if (tab && http) {
      // Its page address, as the target list gives it.
      auto listed =
          askEndpoints(link, [&](Deadline d, bool* a) { return CdpListTabs(http->host, http->port, d, a); });
      if (listed) {
        for (const CdpTab& t : *listed) {
          if (t.ID == tab->ID) tab->WebSocketDebuggerURL = t.WebSocketDebuggerURL;
        }
      }
    }
  } else if (http) {
    tab = askEndpoints(link, [&](Deadline d, bool* a) { return CdpNewTab(http->host, http->port, *url, d, a); });
  } else {
    CDPConn* c = ctx.connectBrowser(conn);
    if (!c) return 1;
    tab = CdpNewTab(c, *url);
  }
  if (!tab) return ctx.fail("new-tab: {}", tab.error().message());
  std::string line = fmt::format("id={} url={} ws={}", tab->ID, tab->URL, tab->WebSocketDebuggerURL);
  if (*isolated) line += " context=" + tab->BrowserContextID;
  ctx.out(line + "\n");
  return 0;
}

namespace {

// close-tab and activate-tab differ in their word and operation, and in
// what closing leaves: the browser context of an isolated tab goes with
// its last page. Closing through the HTTP endpoints asks the browser's own
// address which context the tab is in; an endpoint that serves the tab
// endpoints only has none to give, and the tab alone is closed.
int tabByID(Ctx& ctx, Args args, const char* word,
            Status (*viaHTTP)(std::string_view, int64_t, std::string_view, Deadline, bool*),
            Status (*viaCDP)(CDPConn*, std::string_view), bool closing) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs, false);
  auto* id = fs.String("id", "", "id de la pesta\u00f1a (obligatorio)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (id->empty()) return ctx.fail("--id obligatorio");
  Link* link = ctx.link(conn);
  const Endpoint* http = link->httpEndpoint();
  CDPConn* c = nullptr;
  TabContext context;
  if (!http) {
    c = ctx.connectBrowser(conn);
    if (!c) return 1;
  } else if (closing) {
    bool noAddress = false;
    c = ctx.connectBrowser(conn, &noAddress);
    if (!c && !noAddress) return 1;
  }
  if (closing && c) {
    auto found = CdpTabContext(c, *id);
    if (!found) return ctx.fail("{}: {}", word, found.error().message());
    context = std::move(*found);
  }
  Status st = http ? askEndpoints(link, [&](Deadline d, bool* a) { return viaHTTP(http->host, http->port, *id, d, a); })
                   : viaCDP(c, *id);
  if (!st) return ctx.fail("{}: {}", word, st.error().message());
  if (context.last) {
    if (auto gone = CdpDisposeContext(c, context.id); !gone) return ctx.fail("{}: {}", word, gone.error().message());
  }
  return 0;
}

}  // namespace

int cmdCloseTab(Ctx& ctx, Args args) { return tabByID(ctx, args, "close-tab", CdpCloseTab, CdpCloseTab, true); }

int cmdActivateTab(Ctx& ctx, Args args) {
  return tabByID(ctx, args, "activate-tab", CdpActivateTab, CdpActivateTab, false);
}

}  // namespace brovik
