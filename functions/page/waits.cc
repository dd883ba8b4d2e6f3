// Waiting for a text, an address, a script's answer or a quiet network.

#include "functions/page/waits.h"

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
  Locator loc = opts.frame.empty() ? byText(text, opts) : inFrame(byText(text, opts), opts.frame);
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

Status CdpWaitJS(CDPConn* conn, std::string_view expression, std::chrono::nanoseconds timeout, const EvalIn& in) {
  if (!conn) return fail("cdp wait js: conexion nula");
  JsonValue params = JsonValue::object({
      {"expression", JsonValue::string(expression)},
      {"objectGroup", JsonValue::string(kWaitGroup)},
      {"awaitPromise", JsonValue::boolean(true)},
      {"userGesture", JsonValue::boolean(true)},
  });
  bool made = false;  // objects were kept in the group
  auto found = poll(conn, timeout, [&](Deadline d) -> Result<bool> {
    auto reply = in ? in(expression, kWaitGroup, d) : conn->sendCDP("Runtime.evaluate", &params, d);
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

struct RequestWatch::State {
  mutable std::mutex mu;
  std::set<std::string> inFlight;
  Clock::time_point lastChange = Clock::now();
};

RequestWatch::RequestWatch(CDPConn* conn, bool keepNetwork, std::function<bool(std::string_view type)> counts)
    : conn_(conn), keepNetwork_(keepNetwork), state_(std::make_shared<State>()) {
  cancel_.push_back(conn_->OnEvent("Network.requestWillBeSent",
                                   [state = state_, counts = std::move(counts)](std::string_view, const JsonValue* p) {
                                     if (!counts(jsonStr(p, "type"))) return;
                                     std::lock_guard lk(state->mu);
                                     state->inFlight.emplace(jsonStr(p, "requestId"));
                                     state->lastChange = Clock::now();
                                   }));
  auto ended = [state = state_](std::string_view, const JsonValue* p) {
    std::lock_guard lk(state->mu);
    if (state->inFlight.erase(std::string(jsonStr(p, "requestId"))) == 0) return;
    state->lastChange = Clock::now();
  };
  cancel_.push_back(conn_->OnEvent("Network.loadingFinished", ended));
  cancel_.push_back(conn_->OnEvent("Network.loadingFailed", ended));
}

// The answer to turning the domain off does not matter.
RequestWatch::~RequestWatch() {
  if (enabled_ && !keepNetwork_ && !conn_->connectionLost()) {
    if (posted_) {
      (void)conn_->post("Network.disable");
    } else {
      (void)conn_->sendCDP("Network.disable", nullptr, Clock::now() + kAttemptGrace);
    }
  }
  for (auto it = cancel_.rbegin(); it != cancel_.rend(); ++it) (*it)();
}

Status RequestWatch::start(Deadline deadline, bool answered) {
  if (answered) {
    if (auto r = conn_->sendCDP("Network.enable", nullptr, deadline); !r) return std::unexpected(r.error());
  } else if (!keepNetwork_) {
    if (auto st = conn_->post("Network.enable"); !st) return st;
    posted_ = true;
  }
  enabled_ = true;
  std::lock_guard lk(state_->mu);
  state_->lastChange = Clock::now();
  return {};
}

size_t RequestWatch::inFlight() const {
  std::lock_guard lk(state_->mu);
  return state_->inFlight.size();
}

Clock::time_point RequestWatch::lastChange() const {
  std::lock_guard lk(state_->mu);
  return state_->lastChange;
}

Status CdpWaitNetworkIdle(CDPConn* conn, std::chrono::milliseconds idle, std::chrono::nanoseconds timeout,
                          bool keepNetwork) {
  if (!conn) return fail("cdp wait network idle: conexion nula");
  RequestWatch watch(conn, keepNetwork,
                     [](std::string_view type) { return type != "WebSocket" && type != "EventSource"; });
  const auto deadline = saturatingAdd(Clock::now(), timeout);
  if (auto st = watch.start(saturatingAdd(deadline, kAttemptGrace)); !st) {
    return fail("cdp wait network idle: Network.enable: ", st.error());
  }
  for (;;) {
    Clock::time_point seen = watch.lastChange();
    size_t n = watch.inFlight();
    auto now = Clock::now();
    if (n == 0 && now - seen >= idle) return {};
    if (now >= deadline || conn->connectionLost() || conn->sessionGone() || conn->crashed() || cancelRequested()) {
      break;
    }
    // Read until a change, or until the quiet would be long enough, or
    // the deadline.
    const auto until = std::min(deadline, n == 0 ? seen + idle : deadline);
    conn->waitEvents(until, [&] {
      return watch.lastChange() != seen || conn->sessionGone() || conn->crashed() || cancelRequested();
    });
  }
  if (cancelRequested()) return fail(fmt::format("cdp wait network idle: {}", kCancelled));
  if (conn->connectionLost()) return fail("cdp wait network idle: conexion perdida");
  if (conn->sessionGone()) return fail(fmt::format("cdp wait network idle: {}", kPageClosed));
  if (conn->crashed()) return fail(fmt::format("cdp wait network idle: {}", kPageCrashed));
  return fail(fmt::format("cdp wait network idle: la red no quedo inactiva {} despues de {} (peticiones en curso: {})",
                          durationText(idle), durationText(timeout), watch.inFlight()));
}

}  // namespace brovik
