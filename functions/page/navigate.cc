// Navigating the page and waiting for its load or for an element.

#include "functions/page/navigate.h"

#include <functional>
#include <memory>
#include <mutex>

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

namespace {

// What the page's main frame did after a history step was asked for.
struct Arrival {
  std::mutex mu;
  bool arrived = false;       // a new document committed, or the address changed within this one
  bool sameDocument = false;  // the latter
  std::string unreachable;    // the address of a document the browser could not load
};

// The history command's name in messages.
std::string_view stepName(HistoryStep step) {
  switch (step) {
    case HistoryStep::back:
      return "back";
    case HistoryStep::forward:
      return "forward";
    default:
      return "reload";
  }
}

}  // namespace

Status CdpHistory(CDPConn* conn, HistoryStep step, std::chrono::nanoseconds timeout) {
  const std::string prefix = fmt::format("cdp {}: ", stepName(step));
  if (!conn) return fail(prefix + "conexion nula");
  const auto since = Clock::now();
  const auto limit = loadTimeout(timeout);
  const auto deadline = saturatingAdd(since, limit);
  const auto commandDeadline = saturatingAdd(deadline, kAttemptGrace);

  auto tree = conn->sendCDP("Page.getFrameTree", nullptr, commandDeadline);
  if (!tree) return fail(prefix, tree.error());
  const std::string frame(jsonStr(jsonObj(jsonObj(&tree->root, "frameTree"), "frame"), "id"));

  // The entry to go to, before anything is sent: none is no step at all.
  int64_t entry = 0;
  if (step == HistoryStep::back || step == HistoryStep::forward) {
    auto history = conn->sendCDP("Page.getNavigationHistory", nullptr, commandDeadline);
    if (!history) return fail(prefix, history.error());
    const JsonValue* entries = history->root.find("entries");
    auto index = static_cast<int64_t>(jsonNum(&history->root, "currentIndex")) + (step == HistoryStep::back ? -1 : 1);
    if (!entries || !entries->isArray() || index < 0 || index >= static_cast<int64_t>(entries->asArray().size())) {
      return fail(prefix + (step == HistoryStep::back ? "no hay pagina anterior en el historial"
                                                      : "no hay pagina siguiente en el historial"));
    }
    entry = static_cast<int64_t>(jsonNum(&entries->asArray()[static_cast<size_t>(index)], "id"));
  }

  // Listening before the step is asked for, so that no arrival is missed.
  auto arrival = std::make_shared<Arrival>();
  auto committed = conn->OnEvent("Page.frameNavigated", [arrival, frame](std::string_view, const JsonValue* p) {
    const JsonValue* f = jsonObj(p, "frame");
    if (jsonStr(f, "id") != frame) return;
    std::lock_guard lk(arrival->mu);
    arrival->arrived = true;
    arrival->unreachable = std::string(jsonStr(f, "unreachableUrl"));
  });
  auto within = conn->OnEvent("Page.navigatedWithinDocument", [arrival, frame](std::string_view, const JsonValue* p) {
    if (jsonStr(p, "frameId") != frame) return;
    std::lock_guard lk(arrival->mu);
    arrival->arrived = true;
    arrival->sameDocument = true;
  });
  struct Cancel {
    std::function<void()> a, b;
    ~Cancel() {
      a();
      b();
    }
  } cancel{committed, within};
  // The session posts it first; posted again, it costs nothing and the
  // events above do not hang on it.
  (void)conn->post("Page.enable");

  JsonValue params;
  std::string_view method;
  if (step == HistoryStep::reload || step == HistoryStep::hardReload) {
    method = "Page.reload";
    params = JsonValue::object({{"ignoreCache", JsonValue::boolean(step == HistoryStep::hardReload)}});
  } else {
    method = "Page.navigateToHistoryEntry";
    params = JsonValue::object({{"entryId", JsonValue::number(static_cast<double>(entry))}});
  }
  if (auto r = conn->sendCDP(method, &params, commandDeadline); !r) return fail(prefix, r.error());

  std::string unreachable;
  bool sameDocument = false;
  // The page's events are read here until the step has arrived.
  conn->waitEvents(deadline, [&] {
    std::lock_guard lk(arrival->mu);
    return arrival->arrived || conn->sessionGone();
  });
  {
    std::unique_lock lk(arrival->mu);
    if (!arrival->arrived) {
      lk.unlock();
      if (conn->connectionLost()) return fail(prefix + "conexion perdida");
      if (conn->sessionGone()) return fail(prefix + std::string(kPageClosed));
      stopLoading(conn);
      return fail(fmt::format("{}pagina no cargo despues de {}", prefix, durationText(limit)));
    }
    unreachable = arrival->unreachable;
    sameDocument = arrival->sameDocument;
  }
  if (!unreachable.empty()) return fail(fmt::format("{}error cargando {}", prefix, quote(unreachable)));
  if (sameDocument) return {};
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
  // Looks until find() tells the element is there, or fails with an error
  // no later look can mend; a page between two documents is looked at
  // again. With the connection gone (or a dialog holding the page) no
  // later look can succeed: that is told now rather than a missing
  // element when the timeout runs out.
  PageWorld world(conn);
  auto poll = [&](const std::function<Result<bool>()>& find, std::string_view notFound) -> Status {
    while (Clock::now() < deadline) {
      auto found = find();
      if (found && *found) return {};
      if (!found && (conn->connectionLost() || !documentGone(found.error()))) {
        return fail("cdp wait element: ", found.error());
      }
      conn->waitEvents(Clock::now() + kPollInterval, [] { return cancelRequested(); });
      if (cancelRequested()) return fail(fmt::format("cdp wait element: {}", kCancelled));
    }
    return fail(fmt::format("cdp wait element: {} despues de {}", notFound, durationText(timeout)));
  };
  if (element.query) {
    const Locator loc = byQuery(*element.query);
    return poll(
        [&]() -> Result<bool> {
          auto found = loc.find(world, attemptDeadline);
          if (!found) return std::unexpected(found.error());
          return found->has_value();
        },
        loc.notFound);
  }
  const std::string& selector = element.selector;
  const JsonArray args{JsonValue::string(selector), JsonValue::boolean(true)};
  return poll(
      [&]() -> Result<bool> {
        auto found = world.call(kQuerySelector, args, attemptDeadline);
        if (!found) return std::unexpected(found.error());
        // A selector the page refuses can never match.
        if (found->str().starts_with('!')) {
          return fail(fmt::format("selector {} invalido: {}", quote(selector), found->str().substr(1)));
        }
        return *found == "true";
      },
      fmt::format("selector {} no encontrado", quote(selector)));
}

}  // namespace brovik
