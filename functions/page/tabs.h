// Tab management: listing, opening, closing and activating targets,
// through the browser's DevTools HTTP endpoints or, for a browser reached
// by its WebSocket address, through the Target domain of a session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/devtools_http.h"
#include "functions/transport/net.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

class CDPConn;

// The operations through the HTTP endpoints wait for the browser until
// `deadline`. When `answered` is given it tells afterwards whether the
// endpoint answered at all: false when no connection could be made or no
// answer came in time (the browser is out of reach, not just unwilling).

// Every target of the browser at http://host:port (host "" means
// localhost), in the browser's order.
Result<std::vector<CdpTab>> CdpListTabs(std::string_view host, int64_t port, Deadline deadline,
                                        bool* answered = nullptr);

// Opens a tab (at startURL when not empty): PUT /json/new, then one GET
// when the PUT fails or answers without an id.
Result<CdpTab> CdpNewTab(std::string_view host, int64_t port, std::string_view startURL, Deadline deadline,
                         bool* answered = nullptr);

// GET /json/close/<id>; success is status 200 with the browser's own
// answer ("Target is closing"), then the target gone from /json (asked
// again until the deadline): a later command cannot reach the dying page.
Status CdpCloseTab(std::string_view host, int64_t port, std::string_view tabID, Deadline deadline,
                   bool* answered = nullptr);

// GET /json/activate/<id>; success is status 200 with the browser's own
// answer ("Target activated").
Status CdpActivateTab(std::string_view host, int64_t port, std::string_view tabID, Deadline deadline,
                      bool* answered = nullptr);

// The same four operations through the Target domain of a CDP connection
// (a browser reached by its WebSocket address has no HTTP endpoints). The
// fields only those endpoints know (webSocketDebuggerUrl,
// devtoolsFrontendUrl) stay empty. Closing returns once
// Target.getTargets no longer lists the tab (within the command limit).
Result<std::vector<CdpTab>> CdpListTabs(CDPConn* c);
Result<CdpTab> CdpNewTab(CDPConn* c, std::string_view startURL);
Status CdpCloseTab(CDPConn* c, std::string_view tabID);
Status CdpActivateTab(CDPConn* c, std::string_view tabID);

// Fills in each tab's browser context from the Target domain (tabs the
// browser no longer lists keep theirs empty).
Status CdpTabContexts(CDPConn* c, std::vector<CdpTab>& tabs);

// Opens a tab (at startURL, else about:blank) in a new browser context of
// its own (Target.createBrowserContext): its own cookies, storage and
// cache, shared with no other tab but those opened from it. The tab's
// BrowserContextID names the context.
Result<CdpTab> CdpNewIsolatedTab(CDPConn* c, std::string_view startURL);

// What closing a tab leaves behind: the browser context made for it by
// CdpNewIsolatedTab (or by another client) when the tab is that context's
// last page, else nothing.
struct TabContext {
  std::string id;     // the tab's context; empty when the browser does not list the tab
  bool last = false;  // a context other than the default one, with no other page
};
Result<TabContext> CdpTabContext(CDPConn* c, std::string_view tabID);

// Disposes of a browser context and everything still open in it.
Status CdpDisposeContext(CDPConn* c, std::string_view contextID);

}  // namespace brovik
