// The CDP session: numbered commands, matched responses, dispatched events.

#include "functions/transport/cdp_conn.h"

#include <cmath>

#include <fmt/format.h>

#include "functions/support/crypto.h"
#include "functions/support/duration.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// The error code of a command failed by failWaiting: its message is the
// whole reason.
constexpr int64_t kInterrupted = -1;

// JSON numbers arrive as doubles, so this tells whether the cast to int64_t is exact and defined:
// NaN and infinities fail isfinite, and 1.5 fails the trunc comparison. The upper bound is strict
// because 2^63 is a double but not an int64_t, while -2^63 is both.
bool isInt64(double d) {
  return std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

// Finds the value of a top-level "id" member in text that may not be
// valid JSON, so that a waiting command can be told its response was
// unreadable. Returns 0 when there is none.
int64_t recoverId(std::string_view s) {
  // Depth counts the braces and brackets open outside strings, so nested members are passed over:
  // in {"result":{"id":7},"id":3 the first "id" lies at depth 2 and the answer is 3.
  int depth = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      // A string is skipped whole, so that braces inside it leave depth alone. A backslash steps
      // over two characters, which keeps an escaped quote from ending the string and can carry j
      // past the end.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) return 0;
      bool isIdKey = depth == 1 && s.substr(i, j - i + 1) == "\"id\"";
      i = j;
      if (!isIdKey) continue;
      size_t k = j + 1;
      while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) k++;
      // A string value may read "id" too, but only a key is followed by a colon. In
      // {"method":"id","id":4} the first match meets a comma and the scan goes on to the second.
      if (k >= s.size() || s[k] != ':') continue;
      k++;
      while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) k++;
      int64_t id = 0;
      size_t digits = 0;
      // Eighteen digits stay below 10^18, so the multiplication cannot overflow int64_t. A value
      // that starts with anything but a digit, such as a quote or a minus sign, yields 0.
      while (k < s.size() && s[k] >= '0' && s[k] <= '9' && digits < 18) {
        id = id * 10 + (s[k] - '0');
        k++;
        digits++;
      }
      return digits ? id : 0;
    }
    if (c == '{' || c == '[') depth++;
    if (c == '}' || c == ']') depth--;
  }
  return 0;
}

}  // namespace

Result<cdpResponse> decodeCdpResponse(std::string&& text, int64_t& idHint, bool& isJson) {
  idHint = 0;
  isJson = true;
  auto doc = parseJson(std::move(text));
  if (!doc) {
    isJson = false;
    idHint = recoverId(text);
    return std::unexpected(doc.error());
  }
  const JsonValue& root = doc->root;
  if (!root.isObject()) return fail("cdp message: not an object");
  cdpResponse r;
  if (const JsonValue* id = root.find("id"); id && !id->isNull()) {
    if (!id->isNumber() || !isInt64(id->asNumber())) return fail("cdp message: id is not an integer");
    r.ID = static_cast<int64_t>(id->asNumber());
    // Set as soon as the id is known, so that a failure on a later member still names the command:
    // {"id":3,"result":7} is refused with idHint 3, and readLoop can fail command 3 at once.
    idHint = r.ID;
  }
  if (const JsonValue* m = root.find("method"); m && !m->isNull()) {
    if (!m->isString()) return fail("cdp message: method is not a text");
    r.Method = m->asString();
  }
  if (const JsonValue* sid = root.find("sessionId"); sid && sid->isString()) r.SessionID = sid->asString();
  for (const char* k : {"result", "params"}) {
    const JsonValue* v = root.find(k);
    if (v && !v->isNull() && !v->isObject()) return fail(fmt::format("cdp message: {} is not an object", k));
  }
  if (const JsonValue* e = root.find("error"); e && !e->isNull()) {
    if (!e->isObject()) return fail("cdp message: error is not an object");
    cdpError ce;
    if (const JsonValue* code = e->find("code"); code && !code->isNull()) {
      if (!code->isNumber() || !isInt64(code->asNumber())) return fail("cdp message: error code is not an integer");
      ce.Code = static_cast<int64_t>(code->asNumber());
    }
    if (const JsonValue* msg = e->find("message"); msg && !msg->isNull()) {
      if (!msg->isString()) return fail("cdp message: error message is not a text");
      ce.Message = std::string(msg->asString());
    }
    // An error object counts even without code or message; it then carries 0 and an empty text,
    // and the command still fails.
    r.Error = std::move(ce);
  }
  // Method and SessionID are views, so the document that holds their text has to travel with the
  // response.
  r.doc = std::move(*doc);
  return r;
}

Result<std::string> encodeCdpRequest(int64_t id, std::string_view method, const JsonValue* params,
                                     std::string_view sessionID) {
  JsonWriter w;
  w.beginObject();
  w.key("id");
  w.integer(id);
  w.key("method");
  w.string(method);
  if (params && params->isObject() && !params->asObject().empty()) {
    w.key("params");
    // A value that JSON cannot express, such as NaN, ends the command here, before anything is
    // registered or written.
    if (auto st = w.value(*params, true); !st) return fail("cdp send: marshal: ", st.error());
  }
  if (!sessionID.empty()) {
    w.key("sessionId");
    w.string(sessionID);
  }
  w.endObject();
  return w.take();
}

// resp is set under m because send tests it under the same mutex; otherwise the notification could
// fall between that test and the wait and be lost. One send waits on each Waiter, so notify_one is
// enough.
void CDPConn::Waiter::put(cdpResponse r) {
  {
    std::lock_guard lk(m);
    resp = std::move(r);
  }
  cv.notify_one();
}

CDPConn::CDPConn(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader)
    : conn_(std::move(conn)), reader_(std::move(reader)), handlers_(std::make_shared<Handlers>()) {}

std::unique_ptr<CDPConn> CDPConn::start(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader) {
  std::unique_ptr<CDPConn> c(new CDPConn(std::move(conn), std::move(reader)));
  // The object is complete before the thread starts, because readLoop uses its members at once.
  c->readerThread_ = std::thread([p = c.get()] { p->readLoop(); });
  return c;
}

CDPConn::~CDPConn() {
  (void)conn_->shutdown();
  // The shutdown above has to come first: a reader blocked in a read would never return and the
  // join would hang. A thread cannot join itself, and destroying a joinable std::thread ends the
  // program, hence the detach on the reader's own thread.
  if (readerThread_.joinable()) {
    if (readerThread_.get_id() == std::this_thread::get_id()) {
      readerThread_.detach();
    } else {
      readerThread_.join();
    }
  }
}

Status CDPConn::closeConn() {
  if (closed_) return {};
  // The flag is set before the shutdown and stays set if that fails, so an error is reported once
  // and later calls return success without trying again.
  closed_ = true;
  // Shutting the stream down wakes the reader from its blocked read at
  // once; it then fails whatever still waits and ends by itself. Nothing
  // waits for it here. The descriptor stays open (shut down, so it cannot
  // be reused under the reader) until the session is destroyed.
  return conn_->shutdown();
}

bool CDPConn::connectionLost() {
  // Set by failPending when a read fails. After closeConn this can stay false for a moment, until
  // the reader has noticed the shutdown.
  std::lock_guard lk(pendMu_);
  return readerEnded_;
}

void CDPConn::setSession(std::string sessionID, std::string targetID) {
  // Both ids change under one lock, so endsSession never compares a new session with an old
  // target. Leaving targetID out clears the target.
  std::lock_guard lk(handlers_->hMu);
  handlers_->session = std::move(sessionID);
  handlers_->target = std::move(targetID);
}

void CDPConn::setTarget(std::string targetID) {
  std::lock_guard lk(handlers_->hMu);
  handlers_->target = std::move(targetID);
}

std::string CDPConn::target() const {
  std::lock_guard lk(handlers_->hMu);
  return handlers_->target;
}

bool CDPConn::sessionGone() {
  std::lock_guard lk(pendMu_);
  return sessionEnded_;
}

Result<std::span<const char>> decodeBase64Text(JsonDoc& doc, std::string_view text, std::string& spare) {
  // An empty span for a text that is not empty means it may not be overwritten in place. An empty
  // text needs no copy.
  std::span<char> bytes = writableText(doc, text);
  if (bytes.empty() && !text.empty()) {
    spare.assign(text);
    bytes = std::span<char>(spare);
  }
  // Four Base64 characters become at most three bytes, so the output never overtakes the input.
  // The text itself is spent afterwards, and only the first n bytes are returned.
  auto n = base64DecodeInPlace(bytes);
  if (!n) return std::unexpected(n.error());
  return std::span<const char>(bytes.data(), *n);
}

Result<JsonDoc> CDPConn::sendCDP(std::string_view method, const JsonValue* params, Deadline deadline) {
  return send(method, params, deadline, false);
}

Result<JsonDoc> CDPConn::sendRootCDP(std::string_view method, const JsonValue* params, Deadline deadline) {
  return send(method, params, deadline, true);
}

Result<std::string> CDPConn::encode(std::string_view method, const JsonValue* params, bool root, int64_t& id) {
  // fetch_add returns the old value, so the first id is 1 and 0 stays free to mean "no id". A
  // command that is refused or cannot be encoded still uses up its number, which leaves a gap in
  // what the browser sees.
  id = nextID_.fetch_add(1) + 1;
  std::string session;
  if (!root) {
    std::lock_guard lk(handlers_->hMu);
    session = handlers_->session;
  }
  return encodeCdpRequest(id, method, params, session);
}

std::optional<Error> CDPConn::heldBack(std::string_view method) const {
  if (!held_ || method == heldExcept_) return std::nullopt;
  return Error(heldWhy_);
}

// No Waiter is registered, so dispatch finds nothing under the id and drops the answer, even when
// it is an error.
Status CDPConn::post(std::string_view method, const JsonValue* params) {
  int64_t id = 0;
  auto text = encode(method, params, false, id);
  if (!text) return std::unexpected(text.error());
  {
    std::lock_guard lk(pendMu_);
    if (sessionEnded_) return fail(std::string(kPageClosed));
    if (readerEnded_) return fail(fmt::format("cdp {}: error 0: {}", method, readerErr_));
    if (auto held = heldBack(method)) return std::unexpected(*held);
  }
  std::lock_guard lk(mu_);
  if (auto st = wsWriteMessage(*conn_, *text); !st) return fail(fmt::format("cdp send {}: ", method), st.error());
  return {};
}

Result<JsonDoc> CDPConn::send(std::string_view method, const JsonValue* params, Deadline deadline, bool root) {
  int64_t id = 0;
  auto text = encode(method, params, root, id);
  if (!text) return std::unexpected(text.error());

  // Shared between this call and pending_: a thread that has taken the waiter out of the map may
  // still call put after this call has given up at its deadline.
  auto w = std::make_shared<Waiter>();
  w->root = root;
  {
    std::lock_guard lk(pendMu_);
    if (sessionEnded_ && !root) return fail(std::string(kPageClosed));
    if (readerEnded_) return fail(fmt::format("cdp {}: error 0: {}", method, readerErr_));
    // Checked under the same lock as holdCommands sweeps the waiting
    // commands: a command is either swept or refused, never left waiting.
    if (auto held = root ? std::nullopt : heldBack(method)) return std::unexpected(*held);
    // Registered before the write, because the answer can arrive before wsWriteMessage returns and
    // dispatch would drop it as unknown. pendMu_ is released before mu_ is taken, so a slow write
    // does not stop the reader from handing out answers.
    pending_.emplace(id, w);
  }
  Status st;
  {
    std::lock_guard lk(mu_);
    st = wsWriteMessage(*conn_, *text);
  }
  if (!st) {
    std::lock_guard lk(pendMu_);
    pending_.erase(id);
    return fail(fmt::format("cdp send {}: ", method), st.error());
  }

  std::unique_lock lk(w->m);
  // The caller's deadline is a point in time, so waiting for mu_ and writing have already used
  // part of it; the default limit starts only here.
  auto until = deadline ? *deadline : Clock::now() + kCommandTimeout;
  if (!w->cv.wait_until(lk, until, [&] { return w->resp.has_value(); })) {
    // The waiter's lock is given up before pendMu_ is taken, so the two are never held together
    // here. Once the entry is erased no other thread can newly pick up this waiter.
    lk.unlock();
    {
      std::lock_guard plk(pendMu_);
      pending_.erase(id);
    }
    lk.lock();
    // The response may have been handed over meanwhile.
    if (!w->resp) {
      if (deadline) return fail(fmt::format("cdp {}: sin respuesta antes del plazo", method));
      return fail(fmt::format("cdp {}: sin respuesta despues de {}", method, durationText(kCommandTimeout)));
    }
  }
  cdpResponse& r = *w->resp;
  // Reasons given by failWaiting and holdCommands come out bare, as in "la pestana se cerro". A
  // lost connection carries code 0 and takes the next line: "cdp Later: error 0: ws read: header:
  // EOF".
  if (r.Error && r.Error->Code == kInterrupted) return fail(r.Error->Message);
  if (r.Error) return fail(fmt::format("cdp {}: error {}: {}", method, r.Error->Code, r.Error->Message));
  JsonDoc out;
  // The result takes the message's storage over: the answer is then owned
  // by the caller alone (a large text can be decoded in place).
  out.storage = std::move(r.doc.storage);
  if (r.doc.root.isObject()) {
    // Take the result out of the message; its views share the storage.
    auto& members = r.doc.root.mutableObject();
    // Searched from the back, so the last of several "result" members wins. Without one, out.root
    // keeps its default value.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->key == "result") {
        out.root = std::move(it->value);
        break;
      }
    }
  }
  return out;
}

std::function<void()> CDPConn::OnEvent(std::string method, EventHandler h) {
  if (method.empty() || !h) return [] {};
  uint64_t reg;
  {
    std::lock_guard lk(handlers_->hMu);
    // Registrations are told apart by number, since std::function objects cannot be compared and
    // positions shift as others are removed.
    reg = ++handlers_->nextReg;
    handlers_->table[method].push_back(Registration{reg, std::move(h)});
  }
  std::weak_ptr<Handlers> weak = handlers_;
  return [weak, method = std::move(method), reg] {
    auto hs = weak.lock();
    if (!hs) return;
    std::lock_guard lk(hs->hMu);
    auto it = hs->table.find(method);
    if (it == hs->table.end()) return;
    auto& list = it->second;
    std::erase_if(list, [reg](const Registration& r) { return r.id == reg; });
  };
}

void CDPConn::failWaiting(const std::string& why) {
  std::unordered_map<int64_t, std::shared_ptr<Waiter>> swept;
  {
    std::lock_guard lk(pendMu_);
    // The map is emptied under pendMu_ and the waiters are woken after it is released. Their
    // entries are gone, so an answer that still comes finds nothing and is dropped.
    swept.swap(pending_);
  }
  for (auto& [id, w] : swept) {
    cdpResponse r;
    r.ID = id;
    r.Error = cdpError{kInterrupted, why};
    w->put(std::move(r));
  }
}

void CDPConn::holdCommands(std::string why, std::string except) {
  std::vector<std::pair<int64_t, std::shared_ptr<Waiter>>> swept;
  {
    std::lock_guard lk(pendMu_);
    held_ = true;
    heldWhy_ = why;
    heldExcept_ = std::move(except);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Commands to the browser stay in the map, since an open dialog does not keep the browser
      // from answering them.
      if (it->second->root) {
        ++it;
        continue;
      }
      swept.emplace_back(it->first, std::move(it->second));
      it = pending_.erase(it);
    }
  }
  for (auto& [id, w] : swept) {
    cdpResponse r;
    r.ID = id;
    r.Error = cdpError{kInterrupted, why};
    w->put(std::move(r));
  }
}

void CDPConn::releaseCommands() {
  std::lock_guard lk(pendMu_);
  held_ = false;
  heldWhy_.clear();
  heldExcept_.clear();
}

void CDPConn::failPending(const std::string& why) {
  std::unordered_map<int64_t, std::shared_ptr<Waiter>> swept;
  {
    std::lock_guard lk(pendMu_);
    // Sweeping and setting readerEnded_ under one lock leaves no gap: send checks the flag under
    // the same lock before it registers, so a command is either swept here or refused there.
    // Otherwise it would wait for a reader that no longer runs.
    swept.swap(pending_);
    readerEnded_ = true;
    readerErr_ = why;
  }
  for (auto& [id, w] : swept) {
    cdpResponse r;
    r.ID = id;
    r.Error = cdpError{0, why};
    w->put(std::move(r));
  }
}

bool CDPConn::endsSession(const cdpResponse& msg) {
  const bool detached = msg.Method == "Inspector.detached";
  // A Target event with a session id of its own was sent inside a page's session and not by the
  // browser, so it does not end this one.
  const bool browserEvent = msg.SessionID.empty() &&
                            (msg.Method == "Target.detachedFromTarget" || msg.Method == "Target.targetDestroyed");
  if (!detached && !browserEvent) return false;
  const JsonValue* params = msg.doc.root.find("params");
  // Held to the end of the function, because session below is a reference to the guarded string.
  std::lock_guard lk(handlers_->hMu);
  const std::string& session = handlers_->session;
  // On a page's own connection both ids are empty and therefore match. Other reasons, such as
  // "Render process gone.", leave the session running.
  if (detached) return msg.SessionID == session && jsonStr(params, "reason") == "target_closed";
  if (msg.Method == "Target.detachedFromTarget") return !session.empty() && jsonStr(params, "sessionId") == session;
  return !handlers_->target.empty() && jsonStr(params, "targetId") == handlers_->target;
}

void CDPConn::dispatch(cdpResponse& msg) {
  if (endsSession(msg)) {
    {
      std::lock_guard lk(pendMu_);
      // Set before the sweep, so that a page command arriving between the two steps is refused by
      // send and not left waiting. The message then goes on, and a handler registered for it can
      // still get it.
      sessionEnded_ = true;
    }
    failWaiting(std::string(kPageClosed));
  }
  // An id makes the message a response even when it also has a method; handlers do not see it. An
  // id nobody waits for is dropped.
  if (msg.ID > 0) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lk(pendMu_);
      auto it = pending_.find(msg.ID);
      if (it != pending_.end()) {
        w = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (w) w->put(std::move(msg));
    return;
  }
  if (msg.Method.empty()) return;
  // Handlers run from a copy with hMu released, because they may call OnEvent, a cancel function
  // or post, which lock it again. A handler cancelled from another thread during the loop can
  // therefore still run once.
  std::vector<Registration> copy;
  {
    std::lock_guard lk(handlers_->hMu);
    // On a browser-level connection the handlers belong to the attached
    // page: events of other sessions (and of the browser) are not theirs.
    if (msg.SessionID != handlers_->session) return;
    auto it = handlers_->table.find(msg.Method);
    if (it != handlers_->table.end()) copy = it->second;
  }
  const JsonValue* params = msg.doc.root.find("params");
  if (params && !params->isObject()) params = nullptr;
  for (auto& reg : copy) {
    try {
      reg.h(msg.Method, params);
    } catch (...) {
      // A failing handler must not stop the others or the reader.
    }
  }
}

void CDPConn::readLoop() {
  // A ping is answered at once, from this thread, under the same lock as
  // the commands' frames.
  WsPongSender pong = [this](std::string_view payload) {
    std::lock_guard lk(mu_);
    return wsWriteMessage(*conn_, payload, kWsPong);
  };
  for (;;) {
    auto payload = wsReadMessage(*reader_, pong);
    if (!payload) {
      // Any read error is final: whatever waits is failed and the thread ends.
      failPending(payload.error().message());
      return;
    }
    int64_t id = 0;
    bool parsedAsJson = true;
    auto msg = decodeCdpResponse(std::move(*payload), id, parsedAsJson);
    if (!msg) {
      // An unreadable answer still releases the command waiting for it.
      // Anything else is dropped: text that names no id may be a message
      // of a peer in between, and a command whose answer never comes ends
      // at its time limit.
      if (id > 0) {
        cdpResponse r;
        r.ID = id;
        r.Error = cdpError{0, "respuesta ilegible: " + msg.error().message()};
        dispatch(r);
      }
      continue;
    }
    // Handlers run inside this call, and no further message is read until they return; one that
    // waited for an answer would block the very thread that has to deliver it.
    dispatch(*msg);
  }
}

}  // namespace brovik
