#include "functions/browser/cdp_har_record.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "functions/support/rfc3339.h"

namespace brovik {
namespace {

constexpr auto kDefaultSettle = std::chrono::milliseconds(1500);

// Truncation toward zero, saturating at the ends of the int64 range (a
// plain conversion of an out-of-range double is undefined).
int64_t truncInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What the routine and its handlers share: the request-id table and the
// lock over it and every record in it.
struct HarState {
  std::mutex mu;
  std::unordered_map<std::string, pending, IdHash, std::equal_to<>> entries;

  // The record of id, made when there is none. Call with mu held.
  pending& recordOf(std::string_view id) {
    auto it = entries.find(id);
    if (it == entries.end()) it = entries.emplace(std::string(id), pending{}).first;
    return it->second;
  }
  // The record of id, or nullptr. Call with mu held.
  pending* existing(std::string_view id) {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
  }
};

// A CDP headers object as a list: one pair per member whose value is a
// string, in the order of the object.
std::vector<HarHeader> headersOf(const JsonValue* hdrs) {
  std::vector<HarHeader> list;
  if (!hdrs || !hdrs->isObject()) return list;
  list.reserve(hdrs->asObject().size());
  for (const JsonMember& m : hdrs->asObject()) {
    if (!m.value.isString()) continue;
    list.push_back(HarHeader{std::string(m.key), std::string(m.value.asString())});
  }
  return list;
}

// The start of a request as RFC 3339 text: from CDP's wall time (seconds
// since the epoch) when it is positive, else from the clock now.
std::string startText(double wallTime) {
  if (wallTime > 0) return rfc3339Nano(truncInt(wallTime * 1000000000.0));
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return rfc3339Nano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// CDP writes an IPv6 remote address in brackets ("[::1]"), which is not an
// IP address as HAR readers expect it.
std::string_view withoutBrackets(std::string_view addr) {
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') return addr.substr(1, addr.size() - 2);
  return addr;
}

void onRequestWillBeSent(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  const JsonValue* req = jsonObj(p, "request");
  const JsonValue* hdrs = jsonObj(req, "headers");
  const double ts = jsonNum(p, "timestamp");
  const double wall = jsonNum(p, "wallTime");
  // Everything that copies or formats is made before the lock is taken.
  std::vector<HarHeader> headers = headersOf(hdrs);
  std::string started = startText(wall);
  std::optional<HarPostData> post;
  if (const JsonValue* pd = req ? req->find("postData") : nullptr; pd && pd->isString() && !pd->asString().empty()) {
    post = HarPostData{std::string(jsonStr(hdrs, "Content-Type")), std::string(pd->asString())};
  }

  std::lock_guard lk(s.mu);
  pending& r = s.recordOf(id);
  HarEntry& e = r.entry;
  e.XRequestID.assign(id);
  e.Request.Method.assign(jsonStr(req, "method"));
  e.Request.URL.assign(jsonStr(req, "url"));
  e.Request.HTTPVersion = "HTTP/1.1";
  e.Request.Headers = std::move(headers);
  e.Request.QueryString.clear();
  e.Request.Cookies.clear();
  e.Request.HeadersSize = -1;
  e.Request.BodySize = -1;
  // A redirect hop comes as a further request under the same id and the
  // entry shows the last request of the chain. A hop without a body
  // (a 302 or 303 that turned a POST into a GET) drops the earlier one;
  // a hop that keeps the body (307, 308) brings it again.
  e.Request.PostData = std::move(post);
  e.StartedDateTime = std::move(started);
  r.startTs = ts;
  r.hasRequest = true;
}

void onResponseReceived(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  const JsonValue* resp = jsonObj(p, "response");
  const JsonValue* hdrs = jsonObj(resp, "headers");
  std::vector<HarHeader> headers = headersOf(hdrs);
  std::string_view protocol = jsonStr(resp, "protocol");

  std::lock_guard lk(s.mu);
  pending& r = s.recordOf(id);
  HarResponse& res = r.entry.Response;
  res.Status = truncInt(jsonNum(resp, "status"));
  res.StatusText.assign(jsonStr(resp, "statusText"));
  res.HTTPVersion.assign(protocol.empty() ? std::string_view("HTTP/1.1") : protocol);
  res.Headers = std::move(headers);
  res.Cookies.clear();
  res.Content.MimeType.assign(jsonStr(resp, "mimeType"));
  res.Content.Size = truncInt(jsonNum(resp, "encodedDataLength"));
  res.HeadersSize = -1;
  res.BodySize = -1;
  r.entry.ServerIPAddress.assign(withoutBrackets(jsonStr(resp, "remoteIPAddress")));
}

void onLoadingFinished(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  const double ts = jsonNum(p, "timestamp");
  std::lock_guard lk(s.mu);
  if (pending* r = s.existing(id)) r->endTs = ts;
}

void onLoadingFailed(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  std::string_view errorText = jsonStr(p, "errorText");
  const double ts = jsonNum(p, "timestamp");
  std::lock_guard lk(s.mu);
  if (pending* r = s.existing(id)) {
    r->endTs = ts;
    r->entry.XError.assign(errorText);
  }
}

// The entries of the records that saw their request, ordered by the start
// of the request and then by request id. The entries are moved out of
// their records: nothing reads a record once the document is made. Call
// with mu held.
std::vector<HarEntry> takeEntries(HarState& s) {
  std::vector<std::pair<const std::string*, pending*>> order;
  order.reserve(s.entries.size());
  for (auto& [id, r] : s.entries) {
    if (r.hasRequest) order.emplace_back(&id, &r);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second->startTs != b.second->startTs) return a.second->startTs < b.second->startTs;
    return *a.first < *b.first;
  });
  std::vector<HarEntry> list;
  list.reserve(order.size());
  for (auto& [id, r] : order) {
    if (r->endTs > 0 && r->startTs > 0) r->entry.Time = truncInt((r->endTs - r->startTs) * 1000);
    r->entry.Timings = HarTimings{0, r->entry.Time, 0};
    list.push_back(std::move(r->entry));
  }
  return list;
}

// Takes the four registrations out, the last one first.
struct Removers {
  std::array<std::function<void()>, 4> cancel;
  ~Removers() {
    for (auto it = cancel.rbegin(); it != cancel.rend(); ++it) {
      if (*it) (*it)();
    }
  }
};

// Turns the Network domain off again; its answer does not matter.
struct NetworkDisabler {
  CDPConn* c;
  ~NetworkDisabler() { (void)c->sendCDP("Network.disable"); }
};

}  // namespace

HarRecording CdpHarRecord(CDPConn* c, HarAction action, int64_t settleMs) {
  if (!c) return {"", fail("cdp har record: conexion nula")};
  const auto settle = settleMs > 0 ? std::chrono::milliseconds(settleMs) : kDefaultSettle;
  if (!action) action = [] { return Status{}; };

  auto state = std::make_shared<HarState>();
  // The locals below end in reverse order on every way out: the lock is
  // released, then "Network.disable" is sent, then the handlers go. The
  // lock must be free before the command is sent, since a handler waiting
  // for it would keep the reader thread from delivering the answer.
  Removers removers;
  removers.cancel[0] = c->OnEvent("Network.requestWillBeSent",
                                  [state](std::string_view, const JsonValue* p) { onRequestWillBeSent(*state, p); });
  removers.cancel[1] = c->OnEvent("Network.responseReceived",
                                  [state](std::string_view, const JsonValue* p) { onResponseReceived(*state, p); });
  removers.cancel[2] = c->OnEvent("Network.loadingFinished",
                                  [state](std::string_view, const JsonValue* p) { onLoadingFinished(*state, p); });
  removers.cancel[3] = c->OnEvent("Network.loadingFailed",
                                  [state](std::string_view, const JsonValue* p) { onLoadingFailed(*state, p); });

  if (auto r = c->sendCDP("Network.enable"); !r) return {"", fail("cdp har record: Network.enable: ", r.error())};
  NetworkDisabler disabler{c};

  Status actionStatus = action();
  std::this_thread::sleep_for(settle);

  std::unique_lock lk(state->mu);
  HarLog log;
  log.Log.Entries = takeEntries(*state);
  auto text = marshalHarLog(log);
  if (!text) return {"", fail("cdp har record: marshal: ", text.error())};
  if (!actionStatus) return {std::move(*text), fail("cdp har record: action: ", actionStatus.error())};
  return {std::move(*text), {}};
}

}  // namespace brovik
