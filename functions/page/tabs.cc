// Tab management: listing, opening, closing and activating targets,
// through the DevTools HTTP endpoints or the Target domain.

#include "functions/page/tabs.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "functions/transport/cdp_conn.h"
#include "functions/transport/http_client.h"
#include "functions/support/escape.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// Shared by the HTTP variants, so an empty host means the same in all of them.
std::string hostOrLocal(std::string_view host) { return host.empty() ? "localhost" : std::string(host); }

// Close and activate differ only in the path, the browser's answer and the
// words of their errors. Anything else that answers 200 (a web server, a
// proxy's page) has not done it.
Status tabAction(std::string_view prefix, std::string_view endpoint, std::string_view done, std::string_view host,
                 int64_t port, std::string_view tabID, Deadline deadline, bool* answered) {
  // Turned false only when httpRequest itself fails. A wrong status or body leaves it true, since
  // something did answer; so does an empty tabID, which is refused before any request.
  if (answered) *answered = true;
  if (tabID.empty()) return fail(fmt::format("{}tabID vacio", prefix));
  // Escaping keeps the id within one path segment, as in /json/close/<id>.
  std::string target = fmt::format("/json/{}/{}", endpoint, pathEscape(tabID));
  auto reply = httpRequest("GET", hostOrLocal(host), port, target, deadline);
  if (!reply) {
    if (answered) *answered = false;
    return fail(std::string(prefix), reply.error());
  }
  if (reply->status != 200) return fail(fmt::format("{}status {}", prefix, reply->status));
  // The whole body must equal the expected words; status 200 alone proves nothing about who
  // answered.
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
  // A body that is not a target list is an error with answered still true: the port is open, but
  // the reply is not usable.
  auto tabs = decodeTargetList(reply->body);
  if (!tabs) return fail("cdp list tabs: ", tabs.error());
  return tabs;
}

Result<CdpTab> CdpNewTab(std::string_view host, int64_t port, std::string_view startURL, Deadline deadline,
                         bool* answered) {
  return devtoolsNewTab(hostOrLocal(host), port, startURL, deadline, answered);
}

namespace {

// How often closing a tab looks whether the target is gone, and how long
// before its limit it asks the last time.
constexpr std::chrono::milliseconds kClosePollInterval{20};
constexpr std::chrono::seconds kCloseLastAsk{2};

// Asks list() for the targets until none has the id `tabID`: the browser
// answers a close before the target has gone. pause(until) waits between
// two looks.
template <class List, class Pause>
Status waitGone(std::string_view tabID, Deadline deadline, List list, Pause pause) {
  // The last list is asked early enough to be answered before the limit.
  const Clock::time_point lastAsk = deadline ? *deadline - kCloseLastAsk : Clock::time_point::max();
  for (;;) {
    auto tabs = list();
    if (!tabs) return fail("cdp close tab: ", tabs.error());
    if (std::none_of(tabs->begin(), tabs->end(), [&](const CdpTab& t) { return t.ID == tabID; })) return {};
    if (Clock::now() + kClosePollInterval >= lastAsk) {
      return fail(fmt::format("cdp close tab: el target {} sigue en la lista", quote(tabID)));
    }
    pause(Clock::now() + kClosePollInterval);
  }
}

}  // namespace

Status CdpCloseTab(std::string_view host, int64_t port, std::string_view tabID, Deadline deadline, bool* answered) {
  if (auto st = tabAction("cdp close tab: ", "close", "Target is closing", host, port, tabID, deadline, answered); !st) {
    return st;
  }
  return waitGone(
      tabID, deadline, [&] { return CdpListTabs(host, port, deadline, answered); },
      [](Clock::time_point until) { std::this_thread::sleep_until(until); });
}

Status CdpActivateTab(std::string_view host, int64_t port, std::string_view tabID, Deadline deadline,
                      bool* answered) {
  return tabAction("cdp activate tab: ", "activate", "Target activated", host, port, tabID, deadline, answered);
}

namespace {

// The protocol's key names differ from the field names of CdpTab; the table pairs them, and
// decoding writes straight into tab through the pointers.
Status decodeTargetInfo(const JsonValue& info, CdpTab& tab) {
  const TextField fields[] = {
      {"targetId", &tab.ID},
      {"type", &tab.Type},
      {"title", &tab.Title},
      {"url", &tab.URL},
      {"browserContextId", &tab.BrowserContextID},
  };
  return decodeTextFields(info, fields);
}

// Close and activate through the Target domain.
Status targetAction(std::string_view prefix, std::string_view method, CDPConn* c, std::string_view tabID) {
  if (tabID.empty()) return fail(fmt::format("{}tabID vacio", prefix));
  JsonValue params = JsonValue::object({{"targetId", JsonValue::string(tabID)}});
  // Success means that the command came back without an error; the contents of the result are not
  // looked at.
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
  // A reply without a targetInfos array gives an empty list, not an error.
  if (!infos || !infos->isArray()) return tabs;
  for (const JsonValue& info : infos->asArray()) {
    CdpTab tab;
    // One entry that cannot be decoded fails the whole listing, so callers do not get a partial
    // one.
    if (auto st = decodeTargetInfo(info, tab); !st) return fail("cdp list tabs: decode: ", st.error());
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

Result<CdpTab> CdpNewTab(CDPConn* c, std::string_view startURL) {
  // Target.createTarget requires a url, so an empty one becomes about:blank.
  std::string url = startURL.empty() ? "about:blank" : std::string(startURL);
  JsonValue params = JsonValue::object({{"url", JsonValue::string(url)}});
  auto r = c->sendRootCDP("Target.createTarget", &params);
  if (!r) return fail("cdp new tab: ", r.error());
  CdpTab tab;
  tab.ID = std::string(jsonStr(&r->root, "targetId"));
  if (tab.ID.empty()) return fail("cdp new tab: la respuesta no trae id");
  // The reply is read only for the id, so the rest is filled in from the request: URL is the
  // address asked for, not where a redirect may lead, and Title stays empty.
  tab.Type = "page";
  tab.URL = url;
  return tab;
}

Status CdpCloseTab(CDPConn* c, std::string_view tabID) {
  if (auto st = targetAction("cdp close tab: ", "Target.closeTarget", c, tabID); !st) return st;
  return waitGone(
      tabID, Clock::now() + kCommandTimeout,
      [&] {
        auto tabs = CdpListTabs(c);
        if (tabs) return tabs;
        // The page this connection speaks for may be the one closed: its own
        // connection (a page's address) ends with it; the list waiting when
        // an attached session ended failed with it, though the browser itself
        // still answers.
        if (c->target() == tabID && (c->connectionLost() || c->sessionGone())) return Result<std::vector<CdpTab>>();
        if (c->sessionGone()) tabs = CdpListTabs(c);
        return tabs;
      },
      // The connection's events are read meanwhile.
      [c](Clock::time_point until) { c->waitEvents(until); });
}

Status CdpActivateTab(CDPConn* c, std::string_view tabID) {
  return targetAction("cdp activate tab: ", "Target.activateTarget", c, tabID);
}

Status CdpTabContexts(CDPConn* c, std::vector<CdpTab>& tabs) {
  // One listing serves all the tabs. If it fails, tabs is left untouched.
  auto listed = CdpListTabs(c);
  if (!listed) return std::unexpected(listed.error());
  for (CdpTab& t : tabs) {
    for (const CdpTab& l : *listed) {
      // Matched by target id; a context already present in t is overwritten by the listed one.
      if (l.ID == t.ID) t.BrowserContextID = l.BrowserContextID;
    }
  }
  return {};
}

Result<CdpTab> CdpNewIsolatedTab(CDPConn* c, std::string_view startURL) {
  // The context must exist first, because the tab is created inside it by id. From here until the
  // tab is made, a failure has to dispose of the context again.
  auto made = c->sendRootCDP("Target.createBrowserContext");
  if (!made) return fail("cdp new tab: contexto: ", made.error());
  std::string context(jsonStr(&made->root, "browserContextId"));
  if (context.empty()) return fail("cdp new tab: contexto: la respuesta no trae browserContextId");
  std::string url = startURL.empty() ? "about:blank" : std::string(startURL);
  JsonValue params = JsonValue::object({
      {"url", JsonValue::string(url)},
      {"browserContextId", JsonValue::string(context)},
  });
  auto r = c->sendRootCDP("Target.createTarget", &params);
  // A failed command and a reply without an id both end up as an empty id, so one branch cleans up
  // after either; r still tells them apart for the message.
  std::string id = r ? std::string(jsonStr(&r->root, "targetId")) : std::string();
  if (id.empty()) {
    // A context without its tab would stay behind unseen.
    (void)CdpDisposeContext(c, context);
    if (!r) return fail("cdp new tab: ", r.error());
    return fail("cdp new tab: la respuesta no trae id");
  }
  CdpTab tab;
  tab.ID = std::move(id);
  tab.Type = "page";
  tab.URL = std::move(url);
  // Callers need this id to dispose of the context later.
  tab.BrowserContextID = std::move(context);
  return tab;
}

// Finds the tab's context in the target list, checks that the context was created by a client,
// then looks for other pages in it. For a created context holding pages A and B, last is false for
// A; once B is closed it is true.
Result<TabContext> CdpTabContext(CDPConn* c, std::string_view tabID) {
  auto tabs = CdpListTabs(c);
  if (!tabs) return std::unexpected(tabs.error());
  TabContext ctx;
  for (const CdpTab& t : *tabs) {
    if (t.ID == tabID) ctx.id = t.BrowserContextID;
  }
  // The tab is not listed or names no context, so there is nothing to dispose of and last stays
  // false.
  if (ctx.id.empty()) return ctx;
  // Only contexts made with Target.createBrowserContext are listed; the
  // default one is never disposed of.
  // A session that may not list them (a page's own address answers "Not
  // allowed") may not dispose of one either: the tab alone is closed.
  auto contexts = c->sendRootCDP("Target.getBrowserContexts");
  // A lost connection is an error, while a mere refusal falls through to the next line and returns
  // the context with last false.
  if (!contexts && c->connectionLost()) return fail("cdp list contexts: ", contexts.error());
  if (!contexts) return ctx;
  bool made = false;
  if (const JsonValue* ids = contexts->root.find("browserContextIds"); ids && ids->isArray()) {
    for (const JsonValue& v : ids->asArray()) made = made || v.asString() == ctx.id;
  }
  // Only targets of type "page" keep the context in use; a worker listed in it does not. The tab
  // itself is skipped, as it is the one about to be closed.
  ctx.last = made && std::none_of(tabs->begin(), tabs->end(), [&](const CdpTab& t) {
               return t.ID != tabID && t.Type == "page" && t.BrowserContextID == ctx.id;
             });
  return ctx;
}

// Takes every tab in the context with it, so check CdpTabContext's last before calling this for a
// single tab. CdpNewIsolatedTab also uses it to clean up.
Status CdpDisposeContext(CDPConn* c, std::string_view contextID) {
  JsonValue params = JsonValue::object({{"browserContextId", JsonValue::string(contextID)}});
  if (auto r = c->sendRootCDP("Target.disposeBrowserContext", &params); !r) {
    return fail("cdp dispose context: ", r.error());
  }
  return {};
}

}  // namespace brovik
