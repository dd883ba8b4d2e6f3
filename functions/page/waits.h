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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// With `in`, the expression runs there (a frame's main world), conn the
// session of that frame.
Status CdpWaitJS(CDPConn* conn, std::string_view expression, std::chrono::nanoseconds timeout, const EvalIn& in = {});

// The page's requests as the Network domain tells them, counted from the
// watch's start: those begun since (Network.requestWillBeSent) that
// `counts` takes by their resource type, until they end (loadingFinished
// or loadingFailed). start() turns the domain on; the end of the watch
// takes its registrations out and turns it off again unless keepNetwork
// (the page's settings need it: extra headers, blocked addresses, network
// conditions). The counts are read where the caller waits for events
// (CDPConn::waitEvents, or any command's answer).
class RequestWatch {
 public:
  RequestWatch(CDPConn* conn, bool keepNetwork, std::function<bool(std::string_view type)> counts);
  ~RequestWatch();
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;

  // Turns the domain on and waits for its answer (within `deadline`), or
  // with `answered` false only sends the command: the browser takes
  // commands in order, so what is sent after it is watched, and nothing
  // waits for the answer. On and off again then by post as well.
  Status start(Deadline deadline, bool answered = true);

  size_t inFlight() const;
  // When a request last began or ended (or the watch started).
  Clock::time_point lastChange() const;

 private:
  struct State;
  CDPConn* conn_;
  bool keepNetwork_;
  bool enabled_ = false;
  bool posted_ = false;
  std::shared_ptr<State> state_;
  std::vector<std::function<void()>> cancel_;
};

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
