// Waiting, after an action, until the page has settled: what the action
// set off has been drawn, as a user sees it before acting again.
#pragma once

#include <chrono>
#include <functional>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// How long an action waits at most for the page to settle, unless told
// otherwise, and the quiet time that counts as settled.
inline constexpr std::chrono::milliseconds kSettleLimit{1000};
inline constexpr std::chrono::milliseconds kSettleQuiet{50};

// Runs `action`, watching the page from just before it; when it
// succeeded, waits until the page has settled, at most `limit` (zero: no
// watching and no wait): a navigation it started has replaced the
// document; the documents, fetches and XHRs the page started since have
// ended; and the document has drawn a frame and, when it changed, had no
// change for kSettleQuiet since the last. A page where nothing changed,
// no frame was asked for (requestAnimationFrame) and nothing navigated by
// the time the action's events were handled is settled at once, without waiting for a frame. After requests ended,
// the page is watched anew and always given a frame. The wait never
// turns the action's success into a failure: a page that never settles
// ends it at the limit, and a page that cannot be watched (gone, not
// answering) ends it at once. With keepNetwork the Network domain, which
// the page's settings hold on, is left on. Returns the action's status.
Status settled(CDPConn* conn, std::chrono::milliseconds limit, bool keepNetwork,
               const std::function<Status()>& action);

}  // namespace brovik
