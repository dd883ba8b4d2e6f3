// Waiting for what a page shows or does: a text, an address, a script's
// answer, a quiet network.
//
// Each wait checks at once, then again until its timeout; zero checks
// once. A failure no later check can mend (the connection lost, a dialog
// holding the page, an expression that throws) ends it at once, and so
// does a cancelled call (cancel.h: "... cancelado"). At the
// end the error says what was waited for and for how long, as
// wait-element's does ("... despues de 30s").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "functions/page/find_text.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/regex.h"

namespace brovik {

// How long the waits wait unless told otherwise.
inline constexpr std::chrono::seconds kWaitTimeout{30};

// Until an element shows text matching `text` as find-by-text sees it
// (CdpFindByText, with its options). conn may be null.
Status CdpWaitText(CDPConn* conn, std::string_view text, const FindByTextOpts& opts, std::chrono::nanoseconds timeout);

// What the top document's address must be: a whole-text pattern
// (globMatch), or a regular expression (Regex: RE2's syntax, linear time,
// bounded memory) found anywhere in it.
struct URLPattern {
  std::string text;  // as given, for messages
  bool regex = false;
  std::optional<Regex> re{};
};

// The pattern of --match or --regex; a regular expression the engine
// refuses is an error ("expresion regular invalida ...: <reason>").
Result<URLPattern> urlPattern(std::string_view text, bool regex);
bool urlMatches(const URLPattern& pattern, std::string_view url);

// Until the address of the page's top document (location.href, which
// follows same-document navigations: pushState, a fragment) matches.
// conn may be null.
Status CdpWaitURL(CDPConn* conn, const URLPattern& pattern, std::chrono::nanoseconds timeout);

// Until `expression`, run in the page's own world as evaluate runs it (a
// promise awaited), is truthy in JavaScript's sense. An exception ends
// the wait at once with its cause. conn may be null.
Status CdpWaitJS(CDPConn* conn, std::string_view expression, std::chrono::nanoseconds timeout);

// Until no request of the page has been in flight for `idle`: counted from
// the start of the wait, requests the page begins from then on
// (Network.requestWillBeSent) until they end (loadingFinished or
// loadingFailed). WebSocket and EventSource connections do not count: a
// page keeping one open still settles. conn may be null; timeout must be
// above zero.
// With keepNetwork the Network domain is left on at the end (the page's
// settings need it: extra headers, blocked addresses, network conditions).
Status CdpWaitNetworkIdle(CDPConn* conn, std::chrono::milliseconds idle, std::chrono::nanoseconds timeout,
                          bool keepNetwork = false);

}  // namespace brovik
