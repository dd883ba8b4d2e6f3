// Recording a page's network traffic as a HAR 1.2 document.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <span>
#include <string>

#include "functions/transport/cdp_conn.h"
#include "functions/page/emulation.h"
#include "functions/page/har_document.h"
#include "functions/support/error.h"

namespace brovik {

// What runs while the traffic is recorded (typically a navigation and a
// load wait).
using HarAction = std::function<Status()>;

// Response bodies in the document.
struct HarBodies {
  // Put each body in its entry's content text (Base64 when the browser
  // gives it so).
  bool keep = false;
  // Bodies longer than this many bytes (decoded) are left out; so is the
  // data of a longer WebSocket message (recorded with or without keep).
  int64_t max = 1048576;
};

// How long the bodies of one recording may take to fetch, all together;
// the bodies not fetched by then are left out.
inline constexpr std::chrono::seconds kHarBodiesTimeout{30};

struct HarRecording {
  // The document's text; empty when no document could be made.
  std::string text;
  // Set when something went wrong. A failed action still comes with the
  // full document ("cdp har record: action: ..."), as does the loss of
  // the browser; the other errors come with an empty text.
  Status status;
  // The connection to the browser was lost: the document holds what was
  // recorded until then (the empty document when nothing was), and the
  // recording did not happen as asked.
  bool browserLost = false;
};

// Turns on the Network domain, runs action (none: do nothing), waits
// settleMs milliseconds for late events (0 or less: 1500) and returns the
// requests seen meanwhile as a HAR document, one entry per request (each
// hop of a redirect chain is one), ordered by the start of the request.
// With bodies.keep the response bodies are fetched after the settle time.
// A WebSocket is one entry, its upgrade, with its messages (sent,
// received, errors) under "_webSocketMessages". The Network domain is
// turned off at the end unless `leaveNetworkOn` (settings of the session
// that need it on). A request the session's `routes` answered (the first
// whose pattern matches its address, as the answering handler picks) is
// recorded as that answer: the route's status, its one Content-Type
// header and the file's size, and "_routed" naming the pattern and file.
// The event handlers run wherever the session's events are read (the
// caller waiting, or a batch's watch between its lines); whatever they
// share with the routine stays alive until the last of them is gone, also
// after the routine has returned.
//
// With `from` the requests are those `from` recorded since it started
// (its own Network domain left on), not only those of this call.
class HarRecorder;
HarRecording CdpHarRecord(CDPConn* c, HarAction action, int64_t settleMs, HarBodies bodies = {},
                          bool leaveNetworkOn = false, std::span<const Route> routes = {},
                          HarRecorder* from = nullptr);

struct HarState;

// Records a session's traffic, from its start until it is destroyed (a
// batch's requests since it connected).
class HarRecorder {
 public:
  // Listens to the session's Network events and turns the domain on.
  // Requests after the first maxRequests are counted only.
  static Result<std::unique_ptr<HarRecorder>> start(CDPConn* c, int64_t messageMax = HarBodies{}.max,
                                                    size_t maxRequests = SIZE_MAX);
  ~HarRecorder();
  HarRecorder(const HarRecorder&) = delete;
  HarRecorder& operator=(const HarRecorder&) = delete;

  // The requests recorded so far as a HAR document, as CdpHarRecord
  // makes it; the records stay for a later call.
  Result<std::string> document(const HarBodies& bodies = {}, std::span<const Route> routes = {}) const;
  // Requests not recorded because maxRequests were.
  size_t dropped() const;

  // The limit of a recording as long as a batch or an MCP session.
  static constexpr size_t kSessionMax = 10000;

 private:
  HarRecorder() = default;
  CDPConn* c_ = nullptr;
  std::shared_ptr<HarState> state_;
  std::vector<std::function<void()>> cancel_;
};

}  // namespace brovik
