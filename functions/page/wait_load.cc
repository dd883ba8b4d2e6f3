/*
 * Polls document.readyState through CdpEvaluate until it reads "complete", and ends with an error
 * when an evaluation fails or the timeout has run out.
 */
#include <thread>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/page/navigate.h"
#include "functions/support/duration.h"

namespace brovik {

Status CdpWaitLoad(CDPConn* conn, std::chrono::nanoseconds timeout, std::optional<Clock::time_point> since) {
  if (!conn) return fail("cdp wait load: conexion nula");
  timeout = loadTimeout(timeout);
  // With since given, the timeout counts from that moment, so time already spent comes off the
  // wait; once it is used up, nothing is evaluated and the timeout is reported.
  const auto deadline = saturatingAdd(since.value_or(Clock::now()), timeout);
  const auto attemptDeadline = saturatingAdd(deadline, kAttemptGrace);
  auto timedOut = [&] { return fail(fmt::format("cdp wait load: pagina no cargo despues de {}", durationText(timeout))); };
  while (Clock::now() < deadline) {
    auto state = CdpEvaluate(conn, "document.readyState", attemptDeadline);
    if (!state) {
      // An attempt that outlived the deadline is a timeout, not a failure.
      if (Clock::now() >= attemptDeadline) return timedOut();
      return fail("cdp wait load: error evaluando readyState: ", state.error());
    }
    if (*state == "complete") return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  return timedOut();
}

}  // namespace brovik
