// Navigation and waiting for the page.
#pragma once

#include <chrono>
#include <string_view>

#include "functions/browser/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// Sends the page to targetURL; returns once the browser accepted it.
Status CdpNavigate(CDPConn* conn, std::string_view targetURL);

// Polls document.readyState until it is "complete"; timeout <= 0 means 30 s.
Status CdpWaitLoad(CDPConn* conn, std::chrono::nanoseconds timeout);

// Polls until the selector matches an element; timeout <= 0 means 10 s.
Status CdpWaitElement(CDPConn* conn, std::string_view selector, std::chrono::nanoseconds timeout);

// The pause between attempts of the waits.
inline constexpr std::chrono::milliseconds kPollInterval{200};

// How long an attempt may run past a wait's deadline before the wait
// gives up on it (a page whose script thread is stuck never answers).
inline constexpr std::chrono::seconds kAttemptGrace{2};

// Seconds from the command line as a duration, saturating instead of
// overflowing for absurd values.
std::chrono::nanoseconds secondsToDuration(int64_t seconds);

}  // namespace brovik
