// Waiting until the page has settled after an action.

#include "functions/page/settle.h"

#include "functions/page/navigate.h"
#include "functions/page/settle_js.h"
#include "functions/page/world.h"
#include "functions/support/duration.h"

namespace brovik {

Status settled(CDPConn* conn, std::chrono::milliseconds limit, const std::function<Status()>& action) {
  if (!conn || limit <= std::chrono::milliseconds::zero()) return action();
  // One world for both calls: the watch lives in its globals.
  PageWorld world(conn);
  const Deadline armDeadline = saturatingAdd(Clock::now(), kAttemptGrace);
  auto armed = world.callValue(kSettleArm, {}, armDeadline);
  Status st = action();
  if (!st || !armed) return st;
  // The page's own limit, and a little more for a page that does not
  // answer; a document replaced by a navigation ends the call at once.
  const Deadline deadline = saturatingAdd(Clock::now(), limit + kAttemptGrace);
  (void)world.callValue(kSettleWait,
                        {JsonValue::number(static_cast<double>(kSettleQuiet.count())),
                         JsonValue::number(static_cast<double>(limit.count()))},
                        deadline);
  return st;
}

}  // namespace brovik
