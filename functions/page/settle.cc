// Waiting until the page has settled after an action.

#include "functions/page/settle.h"

#include "functions/page/navigate.h"
#include "functions/page/settle_js.h"
#include "functions/page/waits.h"
#include "functions/page/world.h"
#include "functions/support/cancel.h"
#include "functions/support/duration.h"

namespace brovik {

Status settled(CDPConn* conn, std::chrono::milliseconds limit, bool keepNetwork,
               const std::function<Status()>& action) {
  if (!conn || limit <= std::chrono::milliseconds::zero()) return action();
  // One world for every call: the watch lives in its globals. The action
  // takes its context rather than asking for it again.
  PageWorld world(conn);
  PageWorld::Sharing share(world);
  // The requests the action starts: documents, fetches and XHRs. The
  // domain is turned on by a command sent ahead of the action's own (taken
  // in order, nothing waits for its answer) and off again the same way.
  RequestWatch requests(conn, keepNetwork,
                        [](std::string_view type) { return type == "Fetch" || type == "XHR" || type == "Document"; });
  const bool watchingRequests = requests.start(std::nullopt, false).has_value();
  // The watch is posted: the browser arms it before it takes the action's
  // first command, and a watch that did not arm answers the wait below as
  // such.
  const Deadline armDeadline = saturatingAdd(Clock::now(), kAttemptGrace);
  const bool armed = world.post(kSettleArm, {}, armDeadline).has_value();
  Status st = action();
  if (!armed) return st;
  if (!st) {
    // Nothing to wait for: the watch ends (best effort) rather than stay
    // in the page until the next action's.
    (void)world.callValue(kSettleStop, {}, saturatingAdd(Clock::now(), kAttemptGrace));
    return st;
  }
  // The page's own limit, and a little more for a page that does not
  // answer; a document replaced by a navigation ends the call at once.
  const Clock::time_point end = saturatingAdd(Clock::now(), limit);
  const Deadline deadline = saturatingAdd(end, kAttemptGrace);
  bool again = false;  // after requests ended: watched anew, a frame drawn
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    if (again) {
      if (auto rearmed = world.callValue(kSettleArm, {}, deadline); !rearmed) break;
    }
    auto why = world.callValue(kSettleWait,
                               {JsonValue::number(static_cast<double>(kSettleQuiet.count())),
                                JsonValue::number(static_cast<double>(left.count())), JsonValue::boolean(again)},
                               deadline);
    if (!why || why->root.asString() != "quiet") break;
    if (!watchingRequests || requests.inFlight() == 0) break;
    // Requests still open: until they end (or the limit), then what their
    // answers set off.
    conn->waitEvents(end, [&] {
      return requests.inFlight() == 0 || conn->connectionLost() || conn->sessionGone() || conn->crashed() || cancelRequested();
    });
    if (requests.inFlight() != 0) break;
    again = true;
  }
  return st;
}

}  // namespace brovik
