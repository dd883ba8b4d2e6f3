#include <thread>

#include <fmt/format.h>

#include "functions/browser/cdp_evaluate.h"
#include "functions/browser/cdp_navigate.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

Status CdpWaitElement(CDPConn* conn, std::string_view selector, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp wait element: conexion nula");
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = std::chrono::seconds(10);
  auto deadline = Clock::now() + timeout;
  // The selector enters the script only as a string literal.
  std::string expr = fmt::format("document.querySelector({}) !== null", jsQuote(selector));
  while (Clock::now() < deadline) {
    auto found = CdpEvaluate(conn, expr, deadline + kAttemptGrace);
    if (found && *found == "true") return {};
    // Evaluation errors (an invalid selector throws) are not reported, but
    // with the connection gone no later attempt can succeed: say so now
    // rather than report a missing element when the timeout runs out.
    if (!found && conn->connectionLost()) return fail("cdp wait element: ", found.error());
    std::this_thread::sleep_for(kPollInterval);
  }
  return fail(fmt::format("cdp wait element: selector {} no encontrado despues de {}", quote(selector),
                          durationText(timeout)));
}

}  // namespace brovik
