// Recording a page's network traffic as a HAR 1.2 document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "functions/browser/cdp_conn.h"
#include "functions/browser/har_document.h"
#include "functions/support/error.h"

namespace brovik {

// What runs while the traffic is recorded (typically a navigation and a
// load wait).
using HarAction = std::function<Status()>;

struct HarRecording {
  // The document's text; empty when no document could be made.
  std::string text;
  // Set when something went wrong. A failed action still comes with the
  // full document ("cdp har record: action: ..."); the other errors with
  // an empty text.
  Status status;
};

// Turns on the Network domain, runs action (none: do nothing), waits
// settleMs milliseconds for late events (0 or less: 1500) and returns the
// requests seen meanwhile as a HAR document, entries ordered by the start
// of their request. The event handlers run on the session's reader thread;
// whatever they share with the routine stays alive until the last of them
// is gone, also after the routine has returned.
HarRecording CdpHarRecord(CDPConn* c, HarAction action, int64_t settleMs);

}  // namespace brovik
