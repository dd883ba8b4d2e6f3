// list-tabs, new-tab, close-tab and activate-tab.

#include "brovik/cli.h"
#include "functions/browser/cdp_list_tabs.h"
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

}  // namespace

void cmdListTabs(Args args) {
  FlagSet fs("list-tabs");
  auto conn = addConnFlags(fs);
  auto* format = fs.String("format", "json", "json|text");
  auto* type = fs.String("type", "", "filtrar por type (page|iframe|service_worker|...)");
  parseFlags(fs, args);
  auto tabs = CdpListTabs(*conn.host, *conn.port);
  if (!tabs) dieF("list-tabs: {}", tabs.error().message());
  if (!type->empty()) std::erase_if(*tabs, [&](const CdpTab& t) { return t.Type != *type; });
  if (*format == "text") {
    std::string text;
    for (const auto& t : *tabs) text += fmt::format("{}\t{}\t{}\t{}\n", t.ID, t.Type, t.Title, t.URL);
    out(text);
  } else {
    out(tabsJson(*tabs));
  }
}

void cmdNewTab(Args args) {
  FlagSet fs("new-tab");
  auto conn = addConnFlags(fs);
  auto* url = fs.String("url", "", "URL inicial (vacio = about:blank)");
  parseFlags(fs, args);
  auto tab = CdpNewTab(*conn.host, *conn.port, *url);
  if (!tab) dieF("new-tab: {}", tab.error().message());
  out(fmt::format("id={} url={} ws={}\n", tab->ID, tab->URL, tab->WebSocketDebuggerURL));
}

void cmdCloseTab(Args args) {
  FlagSet fs("close-tab");
  auto conn = addConnFlags(fs);
  auto* id = fs.String("id", "", "id de la pesta\u00f1a (obligatorio)");
  parseFlags(fs, args);
  if (id->empty()) dieF("--id obligatorio");
  if (auto st = CdpCloseTab(*conn.host, *conn.port, *id); !st) dieF("close-tab: {}", st.error().message());
}

void cmdActivateTab(Args args) {
  FlagSet fs("activate-tab");
  auto conn = addConnFlags(fs);
  auto* id = fs.String("id", "", "id de la pesta\u00f1a (obligatorio)");
  parseFlags(fs, args);
  if (id->empty()) dieF("--id obligatorio");
  if (auto st = CdpActivateTab(*conn.host, *conn.port, *id); !st) dieF("activate-tab: {}", st.error().message());
}

}  // namespace brovik
