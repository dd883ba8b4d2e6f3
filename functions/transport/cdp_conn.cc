// The CDP session: numbered commands, matched responses, dispatched events.

#include "functions/transport/cdp_conn.h"

#include <cmath>
#include <deque>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

// The connection under the sessions: the socket, the numbering of
// commands, the commands waiting and who reads.
class CDPConnection {
 public:
  CDPConnection(std::unique_ptr<Stream> stream, std::unique_ptr<BufferedReader> reader)
      : stream_(std::move(stream)), reader_(std::move(reader)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CDPConnection();

  struct Waiter {
    int64_t id = 0;
    CDPConn* session = nullptr;
    bool root = false;  // a command to the browser itself
    std::string_view method;
    std::optional<cdpResponse> resp;
    std::condition_variable cv;
  };

  // Sends a command and waits for its answer (or, with w null, posts it).
  // The refusal checks of `s` run under the lock, so that a command is
  // either swept by holdCommands or refused, never left waiting.
  Result<cdpResponse> call(CDPConn* s, std::string_view method, const JsonValue* params, Deadline deadline,
                           bool root, bool post);
  // Sends the commands back to back, then waits for each answer in turn.
  std::vector<Result<cdpResponse>> callAll(CDPConn* s, std::span<const CdpCommand> commands, Deadline deadline,
                                           bool root);
  bool waitEvents(Deadline deadline, const std::function<bool()>& done);
  void watch(bool on);
  Status close();
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  bool lost() {
    std::lock_guard lk(mu_);
    return lost_;
  }
  void add(CDPConn* s) {
    std::lock_guard lk(mu_);
    sessions_.push_back(s);
  }
  void remove(CDPConn* s);
  // Fails the commands of session s to its page waiting now (but those
  // that load it again, with `keepReloads`); call with mu_ held.
  void sweep(CDPConn* s, const std::string& why, bool keepReloads = false);

  std::mutex mu_;  // everything below, and the sessions' guarded state

 private:
  enum class Read { Message, Timeout, Woken, Lost };
  // Takes the reading role, reads and dispatches one message without mu_,
  // and gives the role up again; lk holds mu_ before and after.
  Read readAsReader(std::unique_lock<std::mutex>& lk, Deadline until);
  // Reads and dispatches one message; the caller holds the reading role
  // and not mu_.
  Read readOne(Deadline until);
  // Counts a message read and wakes the waits for events, to look at
  // what its handlers did; mu_ held.
  void noteMessage();
  void dispatch(cdpResponse& msg);
  void failAll(const std::string& why);
  // Passes the reading role on after its holder left it; mu_ held.
  void handOn();
  // Wakes the thread that reads, when it is another one, from its wait
  // for the next message (to see its command swept, or the watch to leave
  // the reading role); mu_ held.
  void wakeReader();
  // Sleeps until woken (handOn, an answer, a message for a wait for
  // events) or `until`; mu_ held. The watch is first asked to leave the
  // reading role; a caller that reads keeps it, and reads for all.
  void sleepUntilWoken(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, bool forEvents, Deadline until);
  void watchLoop();

  std::unique_ptr<Stream> stream_;
  std::unique_ptr<BufferedReader> reader_;
  std::mutex writeMu_;  // frame writes: commands and pongs
  std::atomic<int64_t> nextID_{0};
  std::unordered_map<int64_t, Waiter*> pending_;
  std::vector<CDPConn*> sessions_;
  // Threads waiting for their answer or for the reading role, oldest
  // first; `forEvents`, a wait for events.
  struct Sleeper {
    std::condition_variable* cv;
    bool forEvents;
  };
  std::vector<Sleeper> sleepers_;
  uint64_t messages_ = 0;  // messages read and dispatched so far
  bool reading_ = false;
  std::thread::id readerThread_;  // who holds the reading role
  bool lost_ = false;
  std::string lostErr_;
  bool closed_ = false;
  // The watch.
  bool watchOn_ = false;
  bool stop_ = false;
  int wakeFd_ = -1;  // an eventfd that wakes the thread that reads
  std::condition_variable watchCv_;
  std::thread watcher_;
};

namespace {

// How long the rest of a message may take once its first byte has come,
// beyond the caller's own limit: a browser writes a message at once.
constexpr std::chrono::seconds kInMessageGrace{30};

// Whether the command runs a script in the page, which may be what keeps
// its answer from coming (an endless loop).
bool runsScript(std::string_view method) { return method == "Runtime.evaluate" || method == "Runtime.callFunctionOn"; }

// Set on the thread running a session's stall check: the commands it
// sends run none of their own.
thread_local bool tInStallCheck = false;

// Whether an answer to this command means the page was loaded again.
bool reloads(std::string_view method) { return method == "Page.navigate" || method == "Page.reload"; }

}  // namespace

CDPConnection::~CDPConnection() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    wakeReader();
  }
  watchCv_.notify_all();
  (void)stream_->shutdown();
  if (watcher_.joinable()) {
    if (watcher_.get_id() == std::this_thread::get_id()) {
      watcher_.detach();
    } else {
      watcher_.join();
    }
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void CDPConnection::remove(CDPConn* s) {
  std::lock_guard lk(mu_);
  std::erase(sessions_, s);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second->session == s) it->second->session = nullptr;
  }
}

Status CDPConnection::close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return {};
    closed_ = true;
  }
  // Shutting the stream down ends a read in progress at once: the reader
  // then fails whatever still waits.
  return stream_->shutdown();
}

void CDPConnection::sweep(CDPConn* s, const std::string& why, bool keepReloads) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    Waiter* w = it->second;
    if (w->session != s || w->root || (keepReloads && reloads(w->method))) {
      ++it;
      continue;
    }
    cdpResponse r;
    r.ID = w->id;
    r.Error = cdpError{kInterrupted, why};
    w->resp = std::move(r);
    w->cv.notify_one();
    it = pending_.erase(it);
  }
  wakeReader();
}

void CDPConnection::failAll(const std::string& why) {
  std::lock_guard lk(mu_);
  lost_ = true;
  lostErr_ = why;
  for (auto& [id, w] : pending_) {
    cdpResponse r;
    r.ID = id;
    r.Error = cdpError{0, why};
    w->resp = std::move(r);
    w->cv.notify_one();
  }
  pending_.clear();
  for (auto& sl : sleepers_) sl.cv->notify_one();
  watchCv_.notify_all();
}

void CDPConnection::handOn() {
  if (reading_) return;
  if (!sleepers_.empty()) {
    sleepers_.front().cv->notify_one();
  } else if (watchOn_) {
    watchCv_.notify_one();
  }
}

void CDPConnection::wakeReader() {
  if (!reading_ || wakeFd_ < 0 || readerThread_ == std::this_thread::get_id()) return;
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void CDPConnection::sleepUntilWoken(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, bool forEvents,
                                    Deadline until) {
  if (readerThread_ == watcher_.get_id()) wakeReader();
  sleepers_.push_back({&cv, forEvents});
  if (until) {
    cv.wait_until(lk, *until);
  } else {
    cv.wait(lk);
  }
  std::erase_if(sleepers_, [&](const Sleeper& sl) { return sl.cv == &cv; });
}

void CDPConnection::noteMessage() {
  messages_++;
  for (auto& sl : sleepers_) {
    if (sl.forEvents) sl.cv->notify_one();
  }
}

CDPConnection::Read CDPConnection::readAsReader(std::unique_lock<std::mutex>& lk, Deadline until) {
  reading_ = true;
  readerThread_ = std::this_thread::get_id();
  lk.unlock();
  Read r = readOne(until);
  lk.lock();
  reading_ = false;
  readerThread_ = {};
  if (r == Read::Message) noteMessage();
  return r;
}

Result<cdpResponse> CDPConnection::call(CDPConn* s, std::string_view method, const JsonValue* params,
                                        Deadline deadline, bool root, bool post) {
  if (!post) {
    const CdpCommand one{method, params};
    return std::move(callAll(s, std::span(&one, 1), deadline, root).front());
  }
  const int64_t id = nextID_.fetch_add(1) + 1;
  auto text = encodeCdpRequest(id, method, params, root ? std::string_view() : std::string_view(s->session_));
  if (!text) return std::unexpected(text.error());
  {
    std::lock_guard lk(mu_);
    if (!root) {
      if (auto no = s->refused(method)) return std::unexpected(*no);
    }
    if (lost_) return fail(fmt::format("cdp {}: error 0: {}", method, lostErr_));
  }
  Status st;
  {
    std::lock_guard lk(writeMu_);
    st = wsWriteMessage(*stream_, *text);
  }
  if (!st) return fail(fmt::format("cdp send {}: ", method), st.error());
  return cdpResponse{};
}

std::vector<Result<cdpResponse>> CDPConnection::callAll(CDPConn* s, std::span<const CdpCommand> commands,
                                                        Deadline deadline, bool root) {
  std::vector<Result<cdpResponse>> out(commands.size(), cdpResponse{});
  // Waiters stay where they are made (the answers are put in them).
  std::deque<Waiter> ws;
  std::vector<std::string> texts(commands.size());
  std::vector<Waiter*> sent(commands.size(), nullptr);
  for (size_t i = 0; i < commands.size(); i++) {
    const int64_t id = nextID_.fetch_add(1) + 1;
    auto text = encodeCdpRequest(id, commands[i].method, commands[i].params,
                                 root ? std::string_view() : std::string_view(s->session_));
    if (!text) {
      out[i] = std::unexpected(text.error());
      continue;
    }
    texts[i] = std::move(*text);
    Waiter& w = ws.emplace_back();
    w.id = id;
    w.session = s;
    w.root = root;
    w.method = commands[i].method;
    sent[i] = &w;
  }
  {
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < commands.size(); i++) {
      if (!sent[i]) continue;
      std::optional<Error> no;
      if (!root) no = s->refused(commands[i].method);
      if (!no && lost_) no = Error(fmt::format("cdp {}: error 0: {}", commands[i].method, lostErr_));
      if (no) {
        out[i] = std::unexpected(*no);
        sent[i] = nullptr;
        continue;
      }
      pending_.emplace(sent[i]->id, sent[i]);
    }
  }
  {
    std::lock_guard lk(writeMu_);
    for (size_t i = 0; i < commands.size(); i++) {
      if (!sent[i]) continue;
      if (Status st = wsWriteMessage(*stream_, texts[i]); !st) {
        // This one and those after it are not sent.
        std::lock_guard plk(mu_);
        for (size_t j = i; j < commands.size(); j++) {
          if (!sent[j]) continue;
          pending_.erase(sent[j]->id);
          out[j] = fail(fmt::format("cdp send {}: ", commands[j].method), st.error());
          sent[j] = nullptr;
        }
        break;
      }
    }
  }

  const auto sentAt = Clock::now();
  const auto until = deadline ? *deadline : sentAt + kCommandTimeout;
  std::unique_lock lk(mu_);
  // The session's stall check, when it has one and the commands' limit
  // outlasts its delay: run once, while any of them is still unanswered.
  std::shared_ptr<const std::function<void()>> check;
  Clock::time_point checkAt{};
  if (!root && !tInStallCheck) {
    std::lock_guard hl(s->handlers_->hMu);
    if (s->handlers_->stallCheck && sentAt + s->handlers_->stallAfter < until) {
      check = s->handlers_->stallCheck;
      checkAt = sentAt + s->handlers_->stallAfter;
    }
  }
  std::vector<bool> late(commands.size(), false);
  for (size_t i = 0; i < commands.size(); i++) {
    Waiter* w = sent[i];
    if (!w) continue;
    while (!w->resp && Clock::now() < until) {
      if (check && Clock::now() >= checkAt) {
        auto run = std::move(check);
        check.reset();
        if (s->stallChecking_) continue;
        s->stallChecking_ = true;
        // Others waiting may read meanwhile; the check's own commands
        // read when nobody does.
        handOn();
        lk.unlock();
        tInStallCheck = true;
        (*run)();
        tInStallCheck = false;
        lk.lock();
        s->stallChecking_ = false;
        continue;
      }
      const Clock::time_point wake = check ? std::min(until, checkAt) : until;
      if (!reading_) {
        if (readAsReader(lk, wake) == Read::Lost) break;
        continue;
      }
      sleepUntilWoken(lk, w->cv, false, wake);
    }
    if (!w->resp) {
      pending_.erase(w->id);
      late[i] = true;
    } else {
      out[i] = std::move(*w->resp);
    }
  }
  handOn();
  lk.unlock();
  bool stopped = false;
  for (size_t i = 0; i < commands.size(); i++) {
    if (!late[i]) continue;
    const std::string_view method = commands[i].method;
    // A script still running past its limit would keep the page from
    // answering anything after it (the next call too): it is stopped
    // before the timeout is told. The stop is posted, not waited for: a
    // page that answers nothing (blocked by a dialog) must not add to the
    // caller's limit.
    if (!stopped && runsScript(method) && !root && !lost()) {
      (void)call(s, "Runtime.terminateExecution", nullptr, std::nullopt, false, true);
      stopped = true;
    }
    if (deadline) {
      out[i] = fail(fmt::format("cdp {}: sin respuesta antes del plazo", method));
    } else {
      out[i] = fail(fmt::format("cdp {}: sin respuesta despues de {}", method, durationText(kCommandTimeout)));
    }
  }
  return out;
}

bool CDPConnection::waitEvents(Deadline deadline, const std::function<bool()>& done) {
  std::condition_variable cv;
  std::unique_lock lk(mu_);
  bool held = false;
  for (;;) {
    // done() runs without the lock (it may ask the session); a message
    // read by another thread meanwhile is looked at again.
    const uint64_t seen = messages_;
    if (done) {
      lk.unlock();
      held = done();
      lk.lock();
      if (held) break;
    }
    if (lost_ || closed_ || (deadline && Clock::now() >= *deadline)) break;
    if (!reading_) {
      if (readAsReader(lk, deadline) == Read::Lost) break;
      continue;
    }
    if (messages_ == seen) sleepUntilWoken(lk, cv, true, deadline);
  }
  handOn();
  return held || !(lost_ || closed_);
}

void CDPConnection::watch(bool on) {
  std::lock_guard lk(mu_);
  watchOn_ = on;
  if (!on) {
    wakeReader();
    return;
  }
  if (!watcher_.joinable()) {
    if (wakeFd_ < 0) {
      watchOn_ = false;
      return;
    }
    watcher_ = std::thread([this] { watchLoop(); });
  }
  watchCv_.notify_one();
}

void CDPConnection::watchLoop() {
  std::unique_lock lk(mu_);
  for (;;) {
    watchCv_.wait(lk, [&] { return stop_ || lost_ || (watchOn_ && !reading_ && sleepers_.empty()); });
    if (stop_ || lost_) return;
    reading_ = true;
    readerThread_ = std::this_thread::get_id();
    lk.unlock();
    for (;;) {
      Read r = readOne(std::nullopt);
      if (r == Read::Lost) break;
      std::lock_guard g(mu_);
      if (r == Read::Message) noteMessage();
      if (!watchOn_ || stop_ || !sleepers_.empty()) break;
    }
    lk.lock();
    reading_ = false;
    readerThread_ = {};
    if (!sleepers_.empty()) sleepers_.front().cv->notify_one();
  }
}

CDPConnection::Read CDPConnection::readOne(Deadline until) {
  if (reader_->buffered() == 0 && !stream_->pending()) {
    // The wait for the next message, which another thread can cut short
    // (wakeReader).
    pollfd p[2] = {{stream_->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int rc = ::poll(p, wakeFd_ >= 0 ? 2 : 1, remainingMs(until));
    if (rc < 0) return errno == EINTR ? Read::Woken : Read::Timeout;
    if (rc == 0) return Read::Timeout;
    if (p[1].revents) {
      uint64_t n;
      (void)!::read(wakeFd_, &n, sizeof n);
      if (!p[0].revents) return Read::Woken;
    }
    reader_->markReadable();
  }
  // A ping is answered at once, under the same lock as the commands'
  // frames.
  WsPongSender pong = [this](std::string_view payload) {
    std::lock_guard lk(writeMu_);
    return wsWriteMessage(*stream_, payload, kWsPong);
  };
  reader_->setDeadline(Clock::now() + kInMessageGrace);
  auto payload = wsReadMessage(*reader_, pong);
  if (!payload) {
    failAll(payload.error().message());
    return Read::Lost;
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
    return Read::Message;
  }
  dispatch(*msg);
  return Read::Message;
}

void CDPConnection::dispatch(cdpResponse& msg) {
  const JsonValue* params = msg.doc.root.isObject() ? msg.doc.root.find("params") : nullptr;
  if (params && !params->isObject()) params = nullptr;
  std::shared_ptr<CDPConn::Handlers> handlers;
  {
    std::lock_guard lk(mu_);
    if (!msg.Method.empty()) {
      // What ends a session, or its renderer: said in the session itself
      // or, for an attached target, on the browser's own session.
      const bool browserLevel = msg.SessionID.empty();
      for (CDPConn* s : sessions_) {
        const bool own = msg.SessionID == s->session_;
        const bool attached = !s->session_.empty();
        bool ends = false, crashes = false, reloaded = false;
        if (own && msg.Method == "Inspector.detached") ends = jsonStr(params, "reason") == "target_closed";
        if (own && msg.Method == "Inspector.targetCrashed") crashes = true;
        if (own && msg.Method == "Inspector.targetReloadedAfterCrash") reloaded = true;
        if (browserLevel && attached) {
          if (msg.Method == "Target.detachedFromTarget") ends = jsonStr(params, "sessionId") == s->session_;
          if (msg.Method == "Target.targetDestroyed") ends = !s->target_.empty() && jsonStr(params, "targetId") == s->target_;
          if (msg.Method == "Target.targetCrashed") {
            crashes = !s->target_.empty() && jsonStr(params, "targetId") == s->target_;
          }
        }
        if (ends && !s->ended_) {
          s->ended_ = true;
          sweep(s, std::string(kPageClosed));
        }
        if (crashes) {
          s->crashed_ = true;
          // A navigation sent before the crash was known still loads the
          // page again.
          sweep(s, std::string(kPageCrashed), true);
        }
        if (reloaded) s->crashed_ = false;
      }
    }
    if (msg.ID > 0) {
      auto it = pending_.find(msg.ID);
      if (it == pending_.end()) return;
      Waiter* w = it->second;
      pending_.erase(it);
      if (w->session && !msg.Error && reloads(w->method)) w->session->crashed_ = false;
      w->resp = std::move(msg);
      w->cv.notify_one();
      return;
    }
    if (msg.Method.empty()) return;
    for (CDPConn* s : sessions_) {
      if (s->session_ == msg.SessionID) {
        handlers = s->handlers_;
        break;
      }
    }
  }
  if (!handlers) return;
  std::vector<CDPConn::Registration> copy;
  {
    std::lock_guard lk(handlers->hMu);
    auto it = handlers->table.find(msg.Method);
    if (it == handlers->table.end()) return;
    copy = it->second;
  }
  for (auto& reg : copy) {
    try {
      reg.h(msg.Method, params);
    } catch (...) {
      // A failing handler must not stop the others or the reading.
    }
  }
}

CDPConn::CDPConn(std::shared_ptr<CDPConnection> conn, std::string sessionID, std::string targetID)
    : conn_(std::move(conn)), session_(std::move(sessionID)), target_(std::move(targetID)),
      handlers_(std::make_shared<Handlers>()) {
  conn_->add(this);
}

std::unique_ptr<CDPConn> CDPConn::start(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader) {
  auto c = std::make_shared<CDPConnection>(std::move(conn), std::move(reader));
  return std::unique_ptr<CDPConn>(new CDPConn(std::move(c), "", ""));
}

std::unique_ptr<CDPConn> CDPConn::attach(std::string sessionID, std::string targetID) {
  return std::unique_ptr<CDPConn>(new CDPConn(conn_, std::move(sessionID), std::move(targetID)));
}

CDPConn::~CDPConn() { conn_->remove(this); }

Status CDPConn::closeConn() { return conn_->close(); }
bool CDPConn::closed() const { return conn_->closed(); }
bool CDPConn::connectionLost() { return conn_->lost(); }

void CDPConn::setTarget(std::string targetID) {
  std::lock_guard lk(conn_->mu_);
  target_ = std::move(targetID);
}

std::string CDPConn::target() const {
  std::lock_guard lk(conn_->mu_);
  return target_;
}

bool CDPConn::sessionGone() {
  std::lock_guard lk(conn_->mu_);
  return ended_;
}

bool CDPConn::crashed() {
  std::lock_guard lk(conn_->mu_);
  return crashed_ && !ended_;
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

std::optional<Error> CDPConn::refused(std::string_view method) const {
  if (ended_) return Error(std::string(kPageClosed));
  if (crashed_ && !reloads(method)) return Error(std::string(kPageCrashed));
  if (held_ && method != heldExcept_) return Error(heldWhy_);
  return std::nullopt;
}

Status CDPConn::post(std::string_view method, const JsonValue* params) {
  auto r = conn_->call(this, method, params, std::nullopt, false, true);
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {

// A command's result from its answer: its "result", or its error.
Result<JsonDoc> resultOf(std::string_view method, Result<cdpResponse> got) {
  if (!got) return std::unexpected(got.error());
  cdpResponse& r = *got;
  if (r.Error && r.Error->Code == kInterrupted) return fail(r.Error->Message);
  if (r.Error) return fail(fmt::format("cdp {}: error {}: {}", method, r.Error->Code, r.Error->Message));
  JsonDoc out;
  // The result takes the message's storage over: the answer is then owned
  // by the caller alone (a large text can be decoded in place).
  out.storage = std::move(r.doc.storage);
  if (r.doc.root.isObject()) {
    // Take the result out of the message; its views share the storage.
    auto& members = r.doc.root.mutableObject();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->key == "result") {
        out.root = std::move(it->value);
        break;
      }
    }
  }
  return out;
}

}  // namespace

Result<JsonDoc> CDPConn::send(std::string_view method, const JsonValue* params, Deadline deadline, bool root) {
  return resultOf(method, conn_->call(this, method, params, deadline, root, false));
}

std::vector<Result<JsonDoc>> CDPConn::sendAll(std::span<const CdpCommand> commands, Deadline deadline) {
  auto got = conn_->callAll(this, commands, deadline, false);
  std::vector<Result<JsonDoc>> out;
  out.reserve(got.size());
  for (size_t i = 0; i < got.size(); i++) out.push_back(resultOf(commands[i].method, std::move(got[i])));
  return out;
}

bool CDPConn::waitEvents(Deadline deadline, const std::function<bool()>& done) {
  return conn_->waitEvents(deadline, done);
}

void CDPConn::watch(bool on) { conn_->watch(on); }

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
  std::lock_guard lk(conn_->mu_);
  conn_->sweep(this, why);
}

void CDPConn::holdCommands(std::string why, std::string except) {
  std::lock_guard lk(conn_->mu_);
  held_ = true;
  heldWhy_ = why;
  heldExcept_ = std::move(except);
  conn_->sweep(this, why);
}

std::function<void()> CDPConn::onStall(std::chrono::nanoseconds after, std::function<void()> check) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(check));
  {
    std::lock_guard lk(handlers_->hMu);
    handlers_->stallAfter = after;
    handlers_->stallCheck = shared;
  }
  std::weak_ptr<Handlers> weak = handlers_;
  std::weak_ptr<const std::function<void()>> mine = shared;
  return [weak, mine] {
    auto hs = weak.lock();
    if (!hs) return;
    std::lock_guard lk(hs->hMu);
    if (hs->stallCheck == mine.lock()) hs->stallCheck.reset();
  };
}

void CDPConn::releaseCommands() {
  std::lock_guard lk(conn_->mu_);
  held_ = false;
  heldWhy_.clear();
  heldExcept_.clear();
}

}  // namespace brovik
