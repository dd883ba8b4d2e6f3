// Waiting for a text, an address, a script's answer or a quiet network.

#include "functions/page/waits.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/page/navigate.h"
#include "functions/page/waits_js.h"
#include "functions/page/world.h"
#include "functions/support/cancel.h"
#include "functions/support/duration.h"
#include "functions/support/glob.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// The pause between two checks.
constexpr std::chrono::milliseconds kCheckPause{100};

// Whether a failed check may pass later: the page was between two
// documents. Without a connection, or with a dialog holding the page, no
// later check can pass.
bool passing(CDPConn* conn, const Error& e) {
  if (conn->connectionLost()) return false;
  return documentGone(e) || std::string_view(e.message()).ends_with("Cannot find default execution context");
}

// Runs check until it says true (then true), until the timeout runs out
// (false), or until it fails with an error a later check cannot mend. A
// check is given the deadline its page must answer by: a little after
// the wait's, or the session's own limit for a single check.
using Check = std::function<Result<bool>(Deadline)>;
Result<bool> poll(CDPConn* conn, std::chrono::nanoseconds timeout, const Check& check) {
  const auto deadline = saturatingAdd(Clock::now(), std::max(timeout, std::chrono::nanoseconds::zero()));
  const Deadline attemptDeadline =
      timeout > std::chrono::nanoseconds::zero() ? Deadline(saturatingAdd(deadline, kAttemptGrace)) : std::nullopt;
  for (;;) {
    auto done = check(attemptDeadline);
    if (done && *done) return true;
    if (!done) {
      if (!passing(conn, done.error())) return std::unexpected(done.error());
      // A check that outlived the deadline is the timeout, not a failure.
      if (attemptDeadline && Clock::now() >= *attemptDeadline) return false;
    }
    auto now = Clock::now();
    if (now >= deadline) return false;
    conn->waitEvents(now + std::min<std::chrono::nanoseconds>(kCheckPause, deadline - now),
                     [] { return cancelRequested(); });
    if (cancelRequested()) return fail(std::string(kCancelled));
  }
}

// JavaScript's truthiness of a remote object (Runtime.evaluate without
// returnByValue): false, 0, -0, NaN, 0n, "", null and undefined are
// falsy, every object and function truthy (an object the page may call
// falsy is asked about with kTruthy first).
bool truthy(const JsonValue& result) {
  std::string_view type = jsonStr(&result, "type");
  if (type == "undefined") return false;
  if (type == "object") return jsonStr(&result, "subtype") != "null";
  if (type == "function" || type == "symbol") return true;
  std::string_view special = jsonStr(&result, "unserializableValue");
  if (!special.empty()) return special != "NaN" && special != "-0" && special != "0n";
  const JsonValue* v = result.find("value");
  if (!v) return false;
  if (v->isBool()) return v->asBool();
  if (v->isString()) return !v->asString().empty();
  if (v->isNumber()) return v->asNumber() != 0;
  return !v->isNull();
}

// The group the remote objects of wait-js's answers go in, let go of at
// the end.
constexpr std::string_view kWaitGroup = "brovik-wait";

}  // namespace

Status CdpWaitText(CDPConn* conn, std::string_view text, const FindByTextOpts& opts,
                   std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp wait text: conexion nula");
  if (text.empty()) return fail("cdp wait text: texto vacio");
  PageWorld world(conn);
  Locator loc = byText(text, opts);
  auto found = poll(conn, timeout, [&](Deadline d) -> Result<bool> {
    auto el = loc.find(world, d);
    if (!el) return std::unexpected(el.error());
    return el->has_value();
  });
  if (!found) return fail("cdp wait text: ", found.error());
  if (!*found) {
    return fail(fmt::format("cdp wait text: texto {} no encontrado despues de {}", quote(text), durationText(timeout)));
  }
  return {};
}

Result<URLPattern> urlPattern(std::string_view text, bool regex) {
  URLPattern p;
  p.text = text;
  p.regex = regex;
  if (regex) {
    auto re = Regex::compile(p.text);
    if (!re) return fail(fmt::format("expresion regular invalida {}: ", quote(text)), re.error());
    p.re = std::move(*re);
  }
  return p;
}

bool urlMatches(const URLPattern& pattern, std::string_view url) {
  if (!pattern.regex) return globMatch(pattern.text, url);
  return pattern.re && pattern.re->search(url);
}

Status CdpWaitURL(CDPConn* conn, const URLPattern& pattern, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp wait url: conexion nula");
  PageWorld world(conn);
  std::string last;
  auto found = poll(conn, timeout, [&](Deadline d) -> Result<bool> {
    auto url = world.call(kTopURL, {}, d);
    if (!url) return std::unexpected(url.error());
    last = url->str();
    return urlMatches(pattern, last);
  });
  if (!found) return fail("cdp wait url: ", found.error());
  if (!*found) {
    return fail(fmt::format("cdp wait url: la url no coincide con {} despues de {} (es {})", quote(pattern.text),
                            durationText(timeout), quote(last)));
  }
  return {};
}

Status CdpWaitJS(CDPConn* conn, std::string_view expression, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp wait js: conexion nula");
  JsonValue params = JsonValue::object({
      {"expression", JsonValue::string(expression)},
      {"objectGroup", JsonValue::string(kWaitGroup)},
      {"awaitPromise", JsonValue::boolean(true)},
      {"userGesture", JsonValue::boolean(true)},
  });
  bool made = false;  // objects were kept in the group
  auto found = poll(conn, timeout, [&](Deadline d) -> Result<bool> {
    auto reply = conn->sendCDP("Runtime.evaluate", &params, d);
    auto result = evalResult(reply);
    if (!result) return std::unexpected(result.error());
    std::string_view object = jsonStr(*result, "objectId");
    if (object.empty()) return truthy(**result);
    made = true;
    // An object is truthy but for the ones the page's JavaScript says are
    // not (document.all): the page decides.
    JsonValue ask = JsonValue::object({
        {"objectId", JsonValue::string(object)},
        {"functionDeclaration", JsonValue::string(kTruthy)},
        {"returnByValue", JsonValue::boolean(true)},
    });
    auto asked = conn->sendCDP("Runtime.callFunctionOn", &ask, d);
    auto answer = evalResult(asked);
    if (!answer) return std::unexpected(answer.error());
    return truthy(**answer);
  });
  if (made) {
    JsonValue group = JsonValue::object({{"objectGroup", JsonValue::string(kWaitGroup)}});
    (void)conn->post("Runtime.releaseObjectGroup", &group);
  }
  if (!found) return fail("cdp wait js: ", found.error());
  if (!*found) return fail(fmt::format("cdp wait js: la expresion no fue verdadera despues de {}", durationText(timeout)));
  return {};
}

namespace {

// The requests in flight, as the Network events tell them.
struct Traffic {
  std::mutex mu;
  std::set<std::string> inFlight;
  Clock::time_point lastChange = Clock::now();
};

// Takes the registrations out and turns the Network domain off again on
// every way out; its answer does not matter.
struct NetworkWatch {
  CDPConn* conn;
  std::vector<std::function<void()>> cancel;
  bool keepNetwork = false;  // the session's settings need it on
  bool enabled = false;
  ~NetworkWatch() {
    if (enabled && !keepNetwork && !conn->connectionLost()) (void)conn->sendCDP("Network.disable", nullptr, Clock::now() + kAttemptGrace);
    for (auto it = cancel.rbegin(); it != cancel.rend(); ++it) (*it)();
  }
};

}  // namespace

Status CdpWaitNetworkIdle(CDPConn* conn, std::chrono::milliseconds idle, std::chrono::nanoseconds timeout,
                          bool keepNetwork) {
  if (!conn) return fail("cdp wait network idle: conexion nula");
  auto traffic = std::make_shared<Traffic>();
  NetworkWatch watch{conn, {}, keepNetwork};
  watch.cancel.push_back(conn->OnEvent("Network.requestWillBeSent", [traffic](std::string_view, const JsonValue* p) {
    std::string_view type = jsonStr(p, "type");
    if (type == "WebSocket" || type == "EventSource") return;
    std::lock_guard lk(traffic->mu);
    traffic->inFlight.emplace(jsonStr(p, "requestId"));
    traffic->lastChange = Clock::now();
  }));
  auto ended = [traffic](std::string_view, const JsonValue* p) {
    std::lock_guard lk(traffic->mu);
    if (traffic->inFlight.erase(std::string(jsonStr(p, "requestId"))) == 0) return;
    traffic->lastChange = Clock::now();
  };
  watch.cancel.push_back(conn->OnEvent("Network.loadingFinished", ended));
  watch.cancel.push_back(conn->OnEvent("Network.loadingFailed", ended));

  const auto deadline = saturatingAdd(Clock::now(), timeout);
  if (auto r = conn->sendCDP("Network.enable", nullptr, saturatingAdd(deadline, kAttemptGrace)); !r) {
    return fail("cdp wait network idle: Network.enable: ", r.error());
  }
  watch.enabled = true;
  {
    std::lock_guard lk(traffic->mu);
    traffic->lastChange = Clock::now();
  }
  for (;;) {
    Clock::time_point until;
    Clock::time_point seen;
    {
      std::lock_guard lk(traffic->mu);
      auto now = Clock::now();
      if (traffic->inFlight.empty() && now - traffic->lastChange >= idle) return {};
      if (now >= deadline || conn->connectionLost() || conn->sessionGone() || conn->crashed() ||
          cancelRequested()) {
        break;
      }
      // Read until a change, or until the quiet would be long enough, or
      // the deadline.
      until = std::min(deadline, traffic->inFlight.empty() ? traffic->lastChange + idle : deadline);
      seen = traffic->lastChange;
    }
    conn->waitEvents(until, [&] {
      std::lock_guard lk(traffic->mu);
      return traffic->lastChange != seen || conn->sessionGone() || conn->crashed() || cancelRequested();
    });
  }
  if (cancelRequested()) return fail(fmt::format("cdp wait network idle: {}", kCancelled));
  if (conn->connectionLost()) return fail("cdp wait network idle: conexion perdida");
  if (conn->sessionGone()) return fail(fmt::format("cdp wait network idle: {}", kPageClosed));
  if (conn->crashed()) return fail(fmt::format("cdp wait network idle: {}", kPageCrashed));
  size_t n;
  {
    std::lock_guard lk(traffic->mu);
    n = traffic->inFlight.size();
  }
  return fail(fmt::format("cdp wait network idle: la red no quedo inactiva {} despues de {} (peticiones en curso: {})",
                          durationText(idle), durationText(timeout), n));
}

}  // namespace brovik
