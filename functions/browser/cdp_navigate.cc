/*
 * Sends the page to an address, reporting both command errors and navigation errors, and converts
 * seconds to a clamped duration.
 */
#include "functions/browser/cdp_navigate.h"

#include <fmt/format.h>

#include "functions/support/quote.h"

namespace brovik {

Status CdpNavigate(CDPConn* conn, std::string_view targetURL) {
  if (!conn) return fail("cdp navigate: conexion nula");
  JsonValue params = JsonValue::object({{"url", JsonValue::string(targetURL)}});
  auto reply = conn->sendCDP("Page.navigate", &params);
  if (!reply) return fail("cdp navigate: ", reply.error());
  // The command itself can succeed while the navigation fails, for example on an unresolved host
  // name; only errorText tells.
  std::string_view errorText = jsonStr(&reply->root, "errorText");
  if (!errorText.empty()) {
    return fail(fmt::format("cdp navigate: error navegando a {}: {}", quote(targetURL), errorText));
  }
  return {};
}

std::chrono::nanoseconds secondsToDuration(int64_t seconds) {
  // 9223372036 whole seconds; one more, times 1e9, would exceed int64.
  constexpr int64_t kMax = INT64_MAX / 1'000'000'000;
  if (seconds > kMax) seconds = kMax;
  if (seconds < -kMax) seconds = -kMax;
  return std::chrono::seconds(seconds);
}

}  // namespace brovik
