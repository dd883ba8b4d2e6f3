// Navigation, and waiting for the page's load or for an element.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "functions/page/element.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/duration.h"
#include "functions/support/error.h"

namespace brovik {

// Sends the page to targetURL; returns once the browser accepted it
// (the server's answer has begun to arrive). With a timeout > 0 counted
// from `since` (default: now), a browser still waiting for the server at
// that point gives "cdp navigate: sin respuesta navegando a <url> despues
// de <timeout>", and the page's loading is stopped (Page.stopLoading) so
// that nothing after waits on it; otherwise the session's own command
// limit applies.
Status CdpNavigate(CDPConn* conn, std::string_view targetURL, std::chrono::nanoseconds timeout = {},
                   std::optional<Clock::time_point> since = std::nullopt);

// The load wait's timeout as used: 30 s in place of zero or less.
std::chrono::nanoseconds loadTimeout(std::chrono::nanoseconds timeout);

// Polls document.readyState until it is "complete", for loadTimeout(timeout)
// counted from `since` (default: now; a navigation passes its own start,
// so that one limit covers both, and then a load that runs out of time is
// stopped as in CdpNavigate).
Status CdpWaitLoad(CDPConn* conn, std::chrono::nanoseconds timeout,
                   std::optional<Clock::time_point> since = std::nullopt);

// Navigates to targetURL and waits for its load, both within
// loadTimeout(timeout) counted from now.
Status CdpLoad(CDPConn* conn, std::string_view targetURL, std::chrono::nanoseconds timeout);

// A step through the page's history, or a reload.
enum class HistoryStep { back, forward, reload, hardReload };

// Takes the page one entry back or forward in its session history, or
// loads it again (hardReload: bypassing the browser's cache for the page
// and everything it loads), then waits for the load as a navigation does:
// the new document must arrive and reach "complete" within
// loadTimeout(timeout) counted from now; a load that runs out of time is
// stopped (Page.stopLoading). A step within the same document (a
// fragment, pushState) is done once the address changed. No entry to go
// to fails at once ("no hay pagina anterior en el historial"); a
// document the browser could not load (its error page) fails with the
// address it could not reach.
Status CdpHistory(CDPConn* conn, HistoryStep step, std::chrono::nanoseconds timeout);

// Polls until the selector matches an element; timeout <= 0 means 10 s. A
// selector the page refuses as invalid can never match: that fails at once.
// A ref is checked once: its element is in its document, or the ref is
// stale (byRef's error).
Status CdpWaitElement(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout);

// The pause between attempts of the waits.
inline constexpr std::chrono::milliseconds kPollInterval{200};

// How long an attempt may run past a wait's deadline before the wait
// gives up on it (a page whose script thread is stuck never answers).
inline constexpr std::chrono::seconds kAttemptGrace{2};

}  // namespace brovik
