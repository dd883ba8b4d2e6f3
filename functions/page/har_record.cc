// Recording the page's network traffic from the Network domain's events
// into HAR entries: requests, redirect hops, extra headers, bodies.

#include "functions/page/har_record.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "functions/support/cookie.h"
#include "functions/support/rfc3339.h"
#include "functions/support/url.h"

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

// The headers of one response as the browser's extra-information event
// gives them, with the length of their raw text when it has one, and the
// status that came over the wire (0 when not given) with its text.
struct ReceivedHeaders {
  std::vector<HarHeader> headers;
  int64_t textLength = -1;
  int64_t status = 0;
  std::string statusText;
};

// The reason phrase of a raw status line ("Not Modified" of "HTTP/1.1 304
// Not Modified\r\n..."); empty when there is none.
std::string reasonPhrase(std::string_view headersText) {
  std::string_view line = headersText.substr(0, headersText.find_first_of("\r\n"));
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {};
  sp = line.find(' ', sp + 1);
  return sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
}

// Everything recorded under one request id: a record per request (the
// hops of a redirect chain, the last one current), and the headers as
// sent and received that the extra-information events bring, in their
// order. The n-th of those belongs to the n-th record, whether it came
// before or after the record's own events.
struct Chain {
  std::vector<pending> records;
  std::vector<std::vector<HarHeader>> sent;
  std::vector<ReceivedHeaders> received;
};

}  // namespace

// What the recorder and its handlers share: the request-id table and the
// lock over it and every record in it.
struct HarState {
  std::mutex mu;
  std::unordered_map<std::string, Chain, IdHash, std::equal_to<>> chains;
  // WebSocket messages longer than this (decoded) keep no data.
  int64_t messageMax = 1048576;
  // At most this many request ids are recorded; the events of later ones
  // go to `spill`, which no document reads, and are counted in dropped.
  size_t maxChains = SIZE_MAX;
  size_t dropped = 0;
  Chain spill;

  // The chain of id, made when there is none. Call with mu held.
  Chain& chainOf(std::string_view id) {
    auto it = chains.find(id);
    if (it == chains.end()) {
      if (chains.size() >= maxChains) {
        spill = Chain{};
        return spill;
      }
      it = chains.emplace(std::string(id), Chain{}).first;
    }
    return it->second;
  }
  // The current record of id, or nullptr. Call with mu held.
  pending* current(std::string_view id) {
    auto it = chains.find(id);
    return it == chains.end() || it->second.records.empty() ? nullptr : &it->second.records.back();
  }
};

namespace {

// A CDP headers object as a list: one pair per member whose value is a
// string, in the order of the object. The browser joins repeated headers
// (Set-Cookie above all) with newlines into one member; each line is a
// header of its own again.
std::vector<HarHeader> headersOf(const JsonValue* hdrs) {
  std::vector<HarHeader> list;
  if (!hdrs || !hdrs->isObject()) return list;
  list.reserve(hdrs->asObject().size());
  for (const JsonMember& m : hdrs->asObject()) {
    if (!m.value.isString()) continue;
    std::string_view v = m.value.asString();
    for (;;) {
      size_t nl = v.find('\n');
      list.push_back(HarHeader{std::string(m.key), std::string(v.substr(0, nl))});
      if (nl == std::string_view::npos) break;
      v.remove_prefix(nl + 1);
    }
  }
  return list;
}

bool sameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

double nowSeconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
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

// What a CDP Response object says, read before the lock is taken.
struct ResponseFields {
  int64_t status;
  std::string statusText;
  std::string protocol;
  std::vector<HarHeader> headers;
  std::string mimeType;
  std::string address;
  double encodedLength;  // -1 when not given
};

ResponseFields responseFields(const JsonValue* resp) {
  std::string_view protocol = jsonStr(resp, "protocol");
  const JsonValue* enc = resp ? resp->find("encodedDataLength") : nullptr;
  return {truncInt(jsonNum(resp, "status")),
          std::string(jsonStr(resp, "statusText")),
          std::string(protocol.empty() ? std::string_view("HTTP/1.1") : protocol),
          headersOf(jsonObj(resp, "headers")),
          std::string(jsonStr(resp, "mimeType")),
          std::string(withoutBrackets(jsonStr(resp, "remoteIPAddress"))),
          enc && enc->isNumber() ? enc->asNumber() : -1};
}

void applyResponse(pending& r, ResponseFields&& f, double ts) {
  HarResponse& res = r.entry.Response;
  res.Status = f.status;
  res.StatusText = std::move(f.statusText);
  res.HTTPVersion = std::move(f.protocol);
  res.Headers = std::move(f.headers);
  res.Content.MimeType = std::move(f.mimeType);
  r.entry.ServerIPAddress = std::move(f.address);
  r.responseTs = ts;
  r.hasResponse = true;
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
  const double startWall = wall > 0 ? wall : nowSeconds();
  std::optional<HarPostData> post;
  if (const JsonValue* pd = req ? req->find("postData") : nullptr; pd && pd->isString() && !pd->asString().empty()) {
    post = HarPostData{std::string(jsonStr(hdrs, "Content-Type")), std::string(pd->asString())};
  }
  const JsonValue* redirect = jsonObj(p, "redirectResponse");
  std::optional<ResponseFields> hop;
  if (redirect) hop = responseFields(redirect);

  std::lock_guard lk(s.mu);
  if (s.chains.size() >= s.maxChains && s.chains.find(id) == s.chains.end()) s.dropped++;
  Chain& chain = s.chainOf(id);
  // A redirect: the current record is the hop that answered it, done at
  // this moment, and the next request gets a record of its own.
  if (hop && !chain.records.empty() && chain.records.back().hasRequest) {
    pending& prev = chain.records.back();
    prev.wireLength = hop->encodedLength;
    applyResponse(prev, std::move(*hop), ts);
    prev.endTs = ts;
    prev.redirectedTo.assign(jsonStr(req, "url"));
    chain.records.emplace_back();
  }
  if (chain.records.empty()) chain.records.emplace_back();
  pending& r = chain.records.back();
  HarEntry& e = r.entry;
  e.XRequestID.assign(id);
  e.Request.Method.assign(jsonStr(req, "method"));
  e.Request.URL.assign(jsonStr(req, "url"));
  e.Request.HTTPVersion = "HTTP/1.1";
  e.Request.Headers = std::move(headers);
  e.Request.HeadersSize = -1;
  e.Request.BodySize = -1;
  e.Request.PostData = std::move(post);
  e.StartedDateTime = std::move(started);
  r.startTs = ts;
  r.startWall = startWall;
  r.hasRequest = true;
}

void onResponseReceived(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  ResponseFields f = responseFields(jsonObj(p, "response"));
  const double ts = jsonNum(p, "timestamp");

  std::lock_guard lk(s.mu);
  Chain& chain = s.chainOf(id);
  if (chain.records.empty()) chain.records.emplace_back();
  applyResponse(chain.records.back(), std::move(f), ts);
}

void onDataReceived(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  const int64_t n = truncInt(jsonNum(p, "dataLength"));
  std::lock_guard lk(s.mu);
  if (pending* r = s.current(id); r && n > 0) r->dataLength += n;
}

void onLoadingFinished(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  const double ts = jsonNum(p, "timestamp");
  const JsonValue* enc = p ? p->find("encodedDataLength") : nullptr;
  std::lock_guard lk(s.mu);
  if (pending* r = s.current(id)) {
    r->endTs = ts;
    r->finished = true;
    if (enc && enc->isNumber()) r->wireLength = enc->asNumber();
  }
}

// Why a request failed: the browser's error text, or when it gives none
// (a request it blocked itself, one cancelled) the reason it gives.
std::string failureText(const JsonValue* p) {
  std::string_view errorText = jsonStr(p, "errorText");
  if (!errorText.empty()) return std::string(errorText);
  if (std::string_view blocked = jsonStr(p, "blockedReason"); !blocked.empty()) return "blocked:" + std::string(blocked);
  if (const JsonValue* canceled = p ? p->find("canceled") : nullptr; canceled && canceled->asBool()) return "canceled";
  return "failed";
}

void onLoadingFailed(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  const std::string errorText = failureText(p);
  const double ts = jsonNum(p, "timestamp");
  std::lock_guard lk(s.mu);
  if (pending* r = s.current(id)) {
    r->endTs = ts;
    r->entry.XError.assign(errorText);
  }
}

void onRequestExtraInfo(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  std::vector<HarHeader> headers = headersOf(jsonObj(p, "headers"));
  std::lock_guard lk(s.mu);
  s.chainOf(id).sent.push_back(std::move(headers));
}

void onResponseExtraInfo(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  ReceivedHeaders h{headersOf(jsonObj(p, "headers")), -1, truncInt(jsonNum(p, "statusCode")), {}};
  // A non-empty id means p is an object.
  if (const JsonValue* text = p->find("headersText"); text && text->isString()) {
    h.textLength = static_cast<int64_t>(text->asString().size());
    h.statusText = reasonPhrase(text->asString());
  }
  std::lock_guard lk(s.mu);
  s.chainOf(id).received.push_back(std::move(h));
}

// A WebSocket is one entry, its 101 upgrade, carrying the messages sent
// and received on it as the browser's developer tools export them. The
// record is made when the socket is created and counts as a request once
// its handshake starts (or it fails before that).

// The WebSocket record of id, made when there is none. Call with mu held.
pending& socketRecord(HarState& s, std::string_view id) {
  Chain& chain = s.chainOf(id);
  if (chain.records.empty()) chain.records.emplace_back();
  pending& r = chain.records.back();
  if (!r.entry.WebSocketMessages) {
    r.entry.WebSocketMessages.emplace();
    r.entry.XRequestID.assign(id);
    r.entry.Request.Method = "GET";
    r.entry.Request.HTTPVersion = "HTTP/1.1";
    r.entry.Request.HeadersSize = -1;
    r.entry.Request.BodySize = 0;
  }
  return r;
}

// A socket that fails before its handshake still gets its entry, started
// at the failure.
void startSocket(pending& r, double ts) {
  if (r.hasRequest) return;
  r.entry.StartedDateTime = startText(0);
  r.startTs = ts;
  r.startWall = nowSeconds();
  r.hasRequest = true;
}

void onWebSocketCreated(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  std::string url(jsonStr(p, "url"));
  std::lock_guard lk(s.mu);
  socketRecord(s, id).entry.Request.URL = std::move(url);
}

void onWebSocketHandshakeRequest(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  std::vector<HarHeader> headers = headersOf(jsonObj(jsonObj(p, "request"), "headers"));
  const double ts = jsonNum(p, "timestamp");
  const double wall = jsonNum(p, "wallTime");
  std::string started = startText(wall);
  std::lock_guard lk(s.mu);
  pending& r = socketRecord(s, id);
  r.entry.Request.Headers = std::move(headers);
  r.entry.StartedDateTime = std::move(started);
  r.startTs = ts;
  r.startWall = wall > 0 ? wall : nowSeconds();
  r.hasRequest = true;
}

void onWebSocketHandshakeResponse(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  const JsonValue* resp = jsonObj(p, "response");
  ResponseFields f = responseFields(resp);
  // The headers as they went, cookies included, when the browser tells.
  std::vector<HarHeader> sent = headersOf(jsonObj(resp, "requestHeaders"));
  const JsonValue* text = resp ? resp->find("headersText") : nullptr;
  const int64_t textLength = text && text->isString() ? static_cast<int64_t>(text->asString().size()) : -1;
  const double ts = jsonNum(p, "timestamp");
  std::lock_guard lk(s.mu);
  pending& r = socketRecord(s, id);
  startSocket(r, ts);
  applyResponse(r, std::move(f), ts);
  if (!sent.empty()) r.entry.Request.Headers = std::move(sent);
  r.entry.Response.HeadersSize = textLength;
  r.endTs = ts;
}

// The decoded length of a frame's payload: Base64 for binary frames.
int64_t payloadLength(int64_t opcode, std::string_view data);

void addSocketMessage(HarState& s, const JsonValue* p, std::string_view type) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  const JsonValue* frame = jsonObj(p, "response");
  const int64_t opcode = truncInt(jsonNum(frame, "opcode"));
  std::string_view data = jsonStr(frame, "payloadData");
  const double ts = jsonNum(p, "timestamp");
  std::lock_guard lk(s.mu);
  HarWsMessage m{std::string(type), 0, opcode, {}};
  if (payloadLength(opcode, data) <= s.messageMax) m.Data = data;
  pending& r = socketRecord(s, id);
  startSocket(r, ts);
  m.Time = r.startWall + (ts - r.startTs);
  r.entry.WebSocketMessages->push_back(std::move(m));
}

void onWebSocketFrameSent(HarState& s, const JsonValue* p) { addSocketMessage(s, p, "send"); }
void onWebSocketFrameReceived(HarState& s, const JsonValue* p) { addSocketMessage(s, p, "receive"); }

void onWebSocketFrameError(HarState& s, const JsonValue* p) {
  std::string_view id = jsonStr(p, "requestId");
  if (id.empty()) return;
  std::string message(jsonStr(p, "errorMessage"));
  const double ts = jsonNum(p, "timestamp");
  std::lock_guard lk(s.mu);
  pending& r = socketRecord(s, id);
  startSocket(r, ts);
  if (!r.hasResponse) {
    r.entry.XError = message;
    r.endTs = ts;
  }
  r.entry.WebSocketMessages->push_back(HarWsMessage{"error", r.startWall + (ts - r.startTs), -1, std::move(message)});
}

// A response body as the browser gave it; its text is left out when it
// is longer than asked.
struct Body {
  std::string text;
  bool base64 = false;
  int64_t length = 0;  // decoded
};

int64_t base64Length(std::string_view b64) {
  size_t pad = 0;
  while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=') pad++;
  return static_cast<int64_t>(b64.size() / 4 * 3) - static_cast<int64_t>(pad);
}

int64_t payloadLength(int64_t opcode, std::string_view data) {
  return opcode == 2 ? base64Length(data) : static_cast<int64_t>(data.size());
}

// Fetches the bodies of the requests that finished loading and may be no
// longer than max, within kHarBodiesTimeout all together. A body the
// browser no longer holds, or one that comes too late, is left out.
std::unordered_map<std::string, Body> fetchBodies(CDPConn* c, HarState& s, int64_t max) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(s.mu);
    for (auto& [id, chain] : s.chains) {
      if (chain.records.empty()) continue;
      const pending& r = chain.records.back();
      if (r.hasRequest && r.finished && r.entry.XError.empty() && r.dataLength <= max) ids.push_back(id);
    }
  }
  std::unordered_map<std::string, Body> bodies;
  const auto deadline = Clock::now() + kHarBodiesTimeout;
  for (const std::string& id : ids) {
    if (Clock::now() >= deadline || c->connectionLost()) break;
    JsonValue params = JsonValue::object({{"requestId", JsonValue::string(id)}});
    auto reply = c->sendCDP("Network.getResponseBody", &params, deadline);
    if (!reply) continue;
    const JsonValue* body = reply->root.find("body");
    if (!body || !body->isString()) continue;
    const JsonValue* enc = reply->root.find("base64Encoded");
    Body b{std::string(body->asString()), enc && enc->asBool(), 0};
    b.length = b.base64 ? base64Length(b.text) : static_cast<int64_t>(b.text.size());
    if (b.length > max) {
      b.text.clear();
      b.base64 = false;
    }
    bodies.emplace(id, std::move(b));
  }
  return bodies;
}

// The first header of that name (in any case), or nullptr.
const HarHeader* findHeader(const std::vector<HarHeader>& list, std::string_view name) {
  for (const HarHeader& h : list) {
    if (sameFold(h.Name, name)) return &h;
  }
  return nullptr;
}

// Turns the k-th record of a chain into its entry: the headers as sent
// and received when the browser told them, and what is read out of them
// and the URL. The entry is moved out of its record.
HarEntry finishEntry(pending& r, const Chain& chain, size_t k, const Body* body, const Route* route) {
  HarEntry& e = r.entry;
  HarRequest& req = e.Request;
  HarResponse& res = e.Response;
  if (k < chain.sent.size() && !chain.sent[k].empty()) req.Headers = chain.sent[k];
  // What came over the wire. A revalidated response from the cache is a
  // 200 with the cached headers to the page, and a 304 on the wire.
  bool notModified = false;
  if (r.hasResponse && k < chain.received.size()) {
    const ReceivedHeaders& got = chain.received[k];
    if (!got.headers.empty()) res.Headers = got.headers;
    res.HeadersSize = got.textLength;
    if (got.status > 0 && got.status != res.Status) {
      res.Status = got.status;
      res.StatusText = got.statusText;
    }
    notModified = got.status == 304;
  }

  for (auto& [name, value] : queryPairs(urlQuery(req.URL))) req.QueryString.push_back({std::move(name), std::move(value)});
  for (const HarHeader& h : req.Headers) {
    if (!sameFold(h.Name, "cookie")) continue;
    for (CookiePair& c : parseCookieHeader(h.Value)) {
      HarCookie hc;
      hc.Name = std::move(c.name);
      hc.Value = std::move(c.value);
      req.Cookies.push_back(std::move(hc));
    }
  }
  // Max-Age counts from the response.
  double responseWall = r.startWall;
  if (r.startTs > 0 && r.responseTs > 0) responseWall += r.responseTs - r.startTs;
  for (const HarHeader& h : res.Headers) {
    if (!sameFold(h.Name, "set-cookie")) continue;
    auto c = parseSetCookie(h.Value, truncInt(responseWall));
    if (!c) continue;
    HarCookie hc;
    hc.Name = std::move(c->name);
    hc.Value = std::move(c->value);
    hc.Path = std::move(c->path);
    hc.Domain = std::move(c->domain);
    if (c->expires) hc.Expires = rfc3339Seconds(*c->expires);
    hc.HTTPOnly = c->httpOnly;
    hc.Secure = c->secure;
    res.Cookies.push_back(std::move(hc));
  }

  if (!r.redirectedTo.empty()) {
    const HarHeader* location = findHeader(res.Headers, "location");
    res.RedirectURL = location ? location->Value : r.redirectedTo;
  }
  res.Content.Size = r.dataLength;
  if (body) {
    if (res.Content.Size == 0) res.Content.Size = body->length;
    res.Content.Text = body->text;
    if (body->base64 && !body->text.empty()) res.Content.Encoding = "base64";
  }
  if (notModified) {
    // No body crossed the wire; content.size is the cached body's.
    res.BodySize = 0;
  } else if (r.wireLength >= 0 && res.HeadersSize >= 0) {
    const int64_t bodyBytes = truncInt(r.wireLength) - res.HeadersSize;
    if (bodyBytes >= 0) res.BodySize = bodyBytes;
  }

  if (route && r.hasResponse) {
    // Answered here, not by a server: what was sent is known exactly.
    const auto size = static_cast<int64_t>(route->body->size());
    res.Status = route->status;
    res.Headers = {{"Content-Type", route->contentType}};
    res.HeadersSize = -1;
    res.BodySize = size;
    res.Content.Size = size;
    e.Routed = HarRouted{route->pattern, route->file};
  }

  if (r.endTs > 0 && r.startTs > 0) e.Time = truncInt((r.endTs - r.startTs) * 1000);
  e.Timings = HarTimings{0, e.Time, 0};
  return std::move(e);
}

// The entries of the records that saw their request, ordered by the start
// of the request, then by request id and place in the chain. The records
// stay as they are (a recorder may be asked again). Call with mu held.
std::vector<HarEntry> takeEntries(HarState& s, const std::unordered_map<std::string, Body>& bodies,
                                  std::span<const Route> routes) {
  struct Item {
    const std::string* id;
    Chain* chain;
    size_t k;
  };
  std::vector<Item> order;
  for (auto& [id, chain] : s.chains) {
    for (size_t k = 0; k < chain.records.size(); k++) {
      if (chain.records[k].hasRequest) order.push_back({&id, &chain, k});
    }
  }
  std::sort(order.begin(), order.end(), [](const Item& a, const Item& b) {
    const double ta = a.chain->records[a.k].startTs, tb = b.chain->records[b.k].startTs;
    if (ta != tb) return ta < tb;
    if (*a.id != *b.id) return *a.id < *b.id;
    return a.k < b.k;
  });
  std::vector<HarEntry> list;
  list.reserve(order.size());
  for (const Item& it : order) {
    const Body* body = nullptr;
    const Route* route = nullptr;
    if (it.k + 1 == it.chain->records.size()) {
      auto b = bodies.find(*it.id);
      if (b != bodies.end()) body = &b->second;
      route = routeFor(routes, it.chain->records[it.k].entry.Request.URL);
    }
    pending record = it.chain->records[it.k];
    list.push_back(finishEntry(record, *it.chain, it.k, body, route));
  }
  return list;
}

// How long turning the Network domain off may take: it is answered at
// once, and a recording must end within its own limits.
constexpr auto kDisableTimeout = std::chrono::seconds(2);

// Turns the Network domain off again; its answer does not matter.
struct NetworkDisabler {
  CDPConn* c;
  ~NetworkDisabler() {
    if (c) (void)c->sendCDP("Network.disable", nullptr, Clock::now() + kDisableTimeout);
  }
};

}  // namespace

HarRecorder::~HarRecorder() {
  // The registrations go, the last one first.
  for (auto it = cancel_.rbegin(); it != cancel_.rend(); ++it) {
    if (*it) (*it)();
  }
}

Result<std::unique_ptr<HarRecorder>> HarRecorder::start(CDPConn* c, int64_t messageMax, size_t maxRequests) {
  if (!c) return fail("conexion nula");
  std::unique_ptr<HarRecorder> rec(new HarRecorder);
  rec->c_ = c;
  rec->state_ = std::make_shared<HarState>();
  rec->state_->messageMax = messageMax;
  rec->state_->maxChains = maxRequests;
  auto on = [&](const char* method, void (*h)(HarState&, const JsonValue*)) {
    rec->cancel_.push_back(
        c->OnEvent(method, [state = rec->state_, h](std::string_view, const JsonValue* p) { h(*state, p); }));
  };
  on("Network.requestWillBeSent", onRequestWillBeSent);
  on("Network.responseReceived", onResponseReceived);
  on("Network.loadingFinished", onLoadingFinished);
  on("Network.loadingFailed", onLoadingFailed);
  on("Network.dataReceived", onDataReceived);
  on("Network.requestWillBeSentExtraInfo", onRequestExtraInfo);
  on("Network.responseReceivedExtraInfo", onResponseExtraInfo);
  on("Network.webSocketCreated", onWebSocketCreated);
  on("Network.webSocketWillSendHandshakeRequest", onWebSocketHandshakeRequest);
  on("Network.webSocketHandshakeResponseReceived", onWebSocketHandshakeResponse);
  on("Network.webSocketFrameSent", onWebSocketFrameSent);
  on("Network.webSocketFrameReceived", onWebSocketFrameReceived);
  on("Network.webSocketFrameError", onWebSocketFrameError);
  if (auto r = c->sendCDP("Network.enable"); !r) return fail("Network.enable: ", r.error());
  return rec;
}

size_t HarRecorder::dropped() const {
  std::lock_guard lk(state_->mu);
  return state_->dropped;
}

Result<std::string> HarRecorder::document(const HarBodies& bodies, std::span<const Route> routes) const {
  std::unordered_map<std::string, Body> fetched;
  if (bodies.keep) fetched = fetchBodies(c_, *state_, bodies.max);
  std::lock_guard lk(state_->mu);
  HarLog log;
  log.Log.Entries = takeEntries(*state_, fetched, routes);
  auto t = marshalHarLog(log);
  if (!t) return fail("marshal: ", t.error());
  return std::move(*t);
}

HarRecording CdpHarRecord(CDPConn* c, HarAction action, int64_t settleMs, HarBodies bodies, bool leaveNetworkOn,
                          std::span<const Route> routes, HarRecorder* from) {
  if (!c) return {"", fail("cdp har record: conexion nula")};
  const auto settle = settleMs > 0 ? std::chrono::milliseconds(settleMs) : kDefaultSettle;
  if (!action) action = [] { return Status{}; };

  // The locals below end in reverse order on every way out:
  // "Network.disable" is sent, then the handlers go.
  std::unique_ptr<HarRecorder> own;
  if (!from) {
    auto rec = HarRecorder::start(c, bodies.max);
    if (!rec) {
      Status st = fail("cdp har record: ", rec.error());
      // Without a browser nothing was recorded, and the document says so.
      if (c->connectionLost()) return {marshalHarLog(HarLog{}).value_or(""), std::move(st), true};
      return {"", std::move(st)};
    }
    own = std::move(*rec);
    from = own.get();
  }
  // A recording of the whole session leaves the domain on for later lines.
  NetworkDisabler disabler{leaveNetworkOn || !own ? nullptr : c};

  Status actionStatus = action();
  // A browser that is gone sends nothing more.
  if (!c->connectionLost()) c->waitEvents(Clock::now() + settle);
  auto doc = from->document(bodies, routes);
  if (!doc) return {"", fail("cdp har record: ", doc.error())};
  std::string text = std::move(*doc);
  if (!actionStatus) return {std::move(text), fail("cdp har record: action: ", actionStatus.error()), c->connectionLost()};
  if (c->connectionLost()) {
    // The browser went away after the action: the failed command tells why.
    disabler.c = nullptr;
    auto r = c->sendCDP("Network.disable");
    Status st = r ? fail("cdp har record: conexion perdida") : fail("cdp har record: conexion perdida: ", r.error());
    return {std::move(text), std::move(st), true};
  }
  return {std::move(text), {}};
}

}  // namespace brovik
