#include <thread>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/page/navigate.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

Status CdpWaitElement(CDPConn* conn, std::string_view selector, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp wait element: conexion nula");
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = std::chrono::seconds(10);
  const auto deadline = saturatingAdd(Clock::now(), timeout);
  const auto attemptDeadline = saturatingAdd(deadline, kAttemptGrace);
  // The selector enters the script only as a string literal. A selector
  // the page refuses makes querySelector throw; the script hands that
  // error back as text after a "!" (a match answers true or false).
  std::string expr = fmt::format(
      "(function(){{try{{return document.querySelector({}) !== null}}catch(e){{return \"!\" + e}}}})()",
      jsQuote(selector));
  while (Clock::now() < deadline) {
    auto found = CdpEvaluate(conn, expr, attemptDeadline);
    if (found && *found == "true") return {};
    if (found && found->str().starts_with('!')) {
      return fail(fmt::format("cdp wait element: selector {} invalido: {}", quote(selector), found->str().substr(1)));
    }
    // Other evaluation errors (a page between two documents) are not
    // reported, but with the connection gone no later attempt can
    // succeed: say so now rather than report a missing element when the
    // timeout runs out.
    if (!found && conn->connectionLost()) return fail("cdp wait element: ", found.error());
    std::this_thread::sleep_for(kPollInterval);
  }
  return fail(fmt::format("cdp wait element: selector {} no encontrado despues de {}", quote(selector),
                          durationText(timeout)));
}

}  // namespace brovik
