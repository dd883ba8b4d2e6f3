// Tab management: listing, opening, closing and activating targets,
// through the DevTools HTTP endpoints or the Target domain.

#include "functions/page/tabs.h"

#include <fmt/format.h>

#include "functions/transport/cdp_conn.h"
#include "functions/transport/http_client.h"
#include "functions/support/escape.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

std::string hostOrLocal(std::string_view host) { return host.empty() ? "localhost" : std::string(host); }

// Close and activate differ only in the path, the browser's answer and the
// words of their errors. Anything else that answers 200 (a web server, a
// proxy's page) has not done it.
Status tabAction(std::string_view prefix, std::string_view endpoint, std::string_view done, std::string_view host,
                 int64_t port, std::string_view tabID, Deadline deadline, bool* answered) {
  if (answered) *answered = true;
  if (tabID.empty()) return fail(fmt::format("{}tabID vacio", prefix));
  std::string target = fmt::format("/json/{}/{}", endpoint, pathEscape(tabID));
  auto reply = httpRequest("GET", hostOrLocal(host), port, target, deadline);
  if (!reply) {
    if (answered) *answered = false;
    return fail(std::string(prefix), reply.error());
  }
  if (reply->status != 200) return fail(fmt::format("{}status {}", prefix, reply->status));
  if (reply->body != done) {
    return fail(fmt::format("{}respuesta inesperada (se esperaba {})", prefix, quote(done)));
  }
  return {};
}

}  // namespace

Result<std::vector<CdpTab>> CdpListTabs(std::string_view host, int64_t port, Deadline deadline, bool* answered) {
  if (answered) *answered = true;
  auto reply = httpRequest("GET", hostOrLocal(host), port, "/json", deadline);
  if (!reply) {
    if (answered) *answered = false;
    return fail("cdp list tabs: ", reply.error());
  }
  if (reply->status != 200) return fail(fmt::format("cdp list tabs: status {}", reply->status));
  auto tabs = decodeTargetList(reply->body);
  if (!tabs) return fail("cdp list tabs: ", tabs.error());
  return tabs;
}

Result<CdpTab> CdpNewTab(std::string_view host, int64_t port, std::string_view startURL, Deadline deadline,
                         bool* answered) {
  return devtoolsNewTab(hostOrLocal(host), port, startURL, deadline, answered);
}

Status CdpCloseTab(std::string_view host, int64_t port, std::string_view tabID, Deadline deadline, bool* answered) {
  return tabAction("cdp close tab: ", "close", "Target is closing", host, port, tabID, deadline, answered);
}

Status CdpActivateTab(std::string_view host, int64_t port, std::string_view tabID, Deadline deadline,
                      bool* answered) {
  return tabAction("cdp activate tab: ", "activate", "Target activated", host, port, tabID, deadline, answered);
}

namespace {

Status decodeTargetInfo(const JsonValue& info, CdpTab& tab) {
  const TextField fields[] = {
      {"targetId", &tab.ID},
      {"type", &tab.Type},
      {"title", &tab.Title},
      {"url", &tab.URL},
  };
  return decodeTextFields(info, fields);
}

// Close and activate through the Target domain.
Status targetAction(std::string_view prefix, std::string_view method, CDPConn* c, std::string_view tabID) {
  if (tabID.empty()) return fail(fmt::format("{}tabID vacio", prefix));
  JsonValue params = JsonValue::object({{"targetId", JsonValue::string(tabID)}});
  auto r = c->sendRootCDP(method, &params);
  if (!r) return fail(std::string(prefix), r.error());
  return {};
}

}  // namespace

Result<std::vector<CdpTab>> CdpListTabs(CDPConn* c) {
  auto r = c->sendRootCDP("Target.getTargets");
  if (!r) return fail("cdp list tabs: ", r.error());
  std::vector<CdpTab> tabs;
  const JsonValue* infos = r->root.find("targetInfos");
  if (!infos || !infos->isArray()) return tabs;
  for (const JsonValue& info : infos->asArray()) {
    CdpTab tab;
    if (auto st = decodeTargetInfo(info, tab); !st) return fail("cdp list tabs: decode: ", st.error());
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

Result<CdpTab> CdpNewTab(CDPConn* c, std::string_view startURL) {
  std::string url = startURL.empty() ? "about:blank" : std::string(startURL);
  JsonValue params = JsonValue::object({{"url", JsonValue::string(url)}});
  auto r = c->sendRootCDP("Target.createTarget", &params);
  if (!r) return fail("cdp new tab: ", r.error());
  CdpTab tab;
  tab.ID = std::string(jsonStr(&r->root, "targetId"));
  if (tab.ID.empty()) return fail("cdp new tab: la respuesta no trae id");
  tab.Type = "page";
  tab.URL = url;
  return tab;
}

Status CdpCloseTab(CDPConn* c, std::string_view tabID) {
  return targetAction("cdp close tab: ", "Target.closeTarget", c, tabID);
}

Status CdpActivateTab(CDPConn* c, std::string_view tabID) {
  return targetAction("cdp activate tab: ", "Target.activateTarget", c, tabID);
}

}  // namespace brovik
