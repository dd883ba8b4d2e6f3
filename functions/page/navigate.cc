#include "functions/page/navigate.h"

#include <fmt/format.h>

#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

Status CdpNavigate(CDPConn* conn, std::string_view targetURL, std::chrono::nanoseconds timeout,
                   std::optional<Clock::time_point> since) {
  if (!conn) return fail("cdp navigate: conexion nula");
  JsonValue params = JsonValue::object({{"url", JsonValue::string(targetURL)}});
  Deadline deadline;
  if (timeout > std::chrono::nanoseconds::zero()) deadline = saturatingAdd(since.value_or(Clock::now()), timeout);
  auto reply = conn->sendCDP("Page.navigate", &params, deadline);
  if (!reply) {
    if (deadline && Clock::now() >= *deadline && !conn->connectionLost()) {
      return fail(fmt::format("cdp navigate: sin respuesta navegando a {} despues de {}", quote(targetURL),
                              durationText(timeout)));
    }
    return fail("cdp navigate: ", reply.error());
  }
  std::string_view errorText = jsonStr(&reply->root, "errorText");
  if (!errorText.empty()) {
    return fail(fmt::format("cdp navigate: error navegando a {}: {}", quote(targetURL), errorText));
  }
  return {};
}

std::chrono::nanoseconds loadTimeout(std::chrono::nanoseconds timeout) {
  return timeout > std::chrono::nanoseconds::zero() ? timeout : std::chrono::seconds(30);
}

}  // namespace brovik
