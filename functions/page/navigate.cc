// Navigating the page and waiting for its load or for an element.

#include "functions/page/navigate.h"

#include <fmt/format.h>

#include "functions/page/element.h"
#include "functions/page/element_js.h"
#include "functions/page/navigate_js.h"
#include "functions/page/world.h"
#include "functions/support/cancel.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

namespace {

// Stops the page's loading once a navigation's limit has run out, so that
// nothing after it waits on the page: the navigation still under way is
// cancelled, and the page keeps what it has. Its answer does not matter.
void stopLoading(CDPConn* conn) {
  if (!conn->connectionLost()) (void)conn->sendCDP("Page.stopLoading", nullptr, Clock::now() + kAttemptGrace);
}

}  // namespace

Status CdpNavigate(CDPConn* conn, std::string_view targetURL, std::chrono::nanoseconds timeout,
                   std::optional<Clock::time_point> since) {
  if (!conn) return fail("cdp navigate: conexion nula");
  JsonValue params = JsonValue::object({{"url", JsonValue::string(targetURL)}});
  Deadline deadline;
  if (timeout > std::chrono::nanoseconds::zero()) deadline = saturatingAdd(since.value_or(Clock::now()), timeout);
  auto reply = conn->sendCDP("Page.navigate", &params, deadline);
  if (!reply) {
    if (deadline && Clock::now() >= *deadline && !conn->connectionLost()) {
      stopLoading(conn);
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

Status CdpWaitLoad(CDPConn* conn, std::chrono::nanoseconds timeout, std::optional<Clock::time_point> since) {
  if (!conn) return fail("cdp wait load: conexion nula");
  timeout = loadTimeout(timeout);
  const auto deadline = saturatingAdd(since.value_or(Clock::now()), timeout);
  const auto attemptDeadline = saturatingAdd(deadline, kAttemptGrace);
  auto timedOut = [&] {
    // The load of a navigation that ran out of time is stopped with it.
    if (since) stopLoading(conn);
    return fail(fmt::format("cdp wait load: pagina no cargo despues de {}", durationText(timeout)));
  };
  PageWorld world(conn);
  while (Clock::now() < deadline) {
    auto state = world.call(kReadyState, {}, attemptDeadline);
    if (!state) {
      // An attempt that outlived the deadline is a timeout, not a failure.
      if (Clock::now() >= attemptDeadline) return timedOut();
      // The page between two documents: the next attempt sees the new one.
      if (!documentGone(state.error())) return fail("cdp wait load: error evaluando readyState: ", state.error());
    } else if (*state == "complete") {
      return {};
    }
    conn->waitEvents(Clock::now() + kPollInterval, [] { return cancelRequested(); });
    if (cancelRequested()) {
      if (since) stopLoading(conn);
      return fail(fmt::format("cdp wait load: {}", kCancelled));
    }
  }
  return timedOut();
}

Status CdpLoad(CDPConn* conn, std::string_view targetURL, std::chrono::nanoseconds timeout) {
  const auto since = Clock::now();
  const auto limit = loadTimeout(timeout);
  if (auto st = CdpNavigate(conn, targetURL, limit, since); !st) return st;
  return CdpWaitLoad(conn, limit, since);
}


Status CdpWaitElement(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp wait element: conexion nula");
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = std::chrono::seconds(10);
  const auto deadline = saturatingAdd(Clock::now(), timeout);
  const auto attemptDeadline = saturatingAdd(deadline, kAttemptGrace);
  if (element.ref) {
    // A ref's element was there when the ref was made: it is there now or
    // never again.
    PageWorld world(conn);
    auto found = byRef(*element.ref).find(world, attemptDeadline);
    if (found && !*found) return fail("cdp wait element: ref sin elemento");
    if (!found) return fail("cdp wait element: ", found.error());
    return {};
  }
  const std::string& selector = element.selector;
  const JsonArray args{JsonValue::string(selector), JsonValue::boolean(true)};
  PageWorld world(conn);
  while (Clock::now() < deadline) {
    auto found = world.call(kQuerySelector, args, attemptDeadline);
    if (found && *found == "true") return {};
    if (found && found->str().starts_with('!')) {
      return fail(fmt::format("cdp wait element: selector {} invalido: {}", quote(selector), found->str().substr(1)));
    }
    // Other evaluation errors (a page between two documents) are not
    // reported, but with the connection gone (or a dialog holding the
    // page) no later attempt can succeed: say so now rather than report a
    // missing element when the timeout runs out.
    if (!found && (conn->connectionLost() || !documentGone(found.error()))) {
      return fail("cdp wait element: ", found.error());
    }
    conn->waitEvents(Clock::now() + kPollInterval, [] { return cancelRequested(); });
    if (cancelRequested()) return fail(fmt::format("cdp wait element: {}", kCancelled));
  }
  return fail(fmt::format("cdp wait element: selector {} no encontrado despues de {}", quote(selector),
                          durationText(timeout)));
}

}  // namespace brovik
