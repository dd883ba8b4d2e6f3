// CDP over one WebSocket connection: sessions on it.
//
// A connection owns the socket, numbers the commands of all its sessions
// and routes every incoming message by its "sessionId": an answer to the
// command waiting for it, an event to the handlers of its session. A
// CDPConn is one session on a connection: the browser's own (or, on a
// page's own address, the page's), or one attached target's, which sends
// with its id and sees only its own events.
//
// Nothing reads in the background by default: the caller that waits for
// an answer reads, dispatching every event it meets to its handlers on
// the way, and returns at its own answer. When several threads wait at
// once, one reads at a time and hands the others their answers. A watch
// (watch()) reads while nobody else does, for a session that must see
// its events between calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "functions/transport/net.h"
#include "functions/transport/websocket.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

struct cdpError {
  int64_t Code = 0;
  std::string Message;
};

// Any incoming message. `doc` holds the whole decoded message.
struct cdpResponse {
  int64_t ID = 0;
  std::optional<cdpError> Error;
  std::string_view Method;
  std::string_view SessionID;  // empty for the browser's own messages
  JsonDoc doc;
};

// Decodes one incoming message. Fails when it is not JSON or its members
// are not of the expected kinds; `idHint` then tells the id of the command
// the message seems to answer (0 when none can be told) and `isJson`
// whether it was JSON at all.
Result<cdpResponse> decodeCdpResponse(std::string&& text, int64_t& idHint, bool& isJson);

// The bytes of a Base64 text inside a decoded answer (screenshots, PDF
// chunks), decoded where the text lies; only a text the document does not
// own alone is first copied into `spare`. The view points into doc or
// spare.
Result<std::span<const char>> decodeBase64Text(JsonDoc& doc, std::string_view text, std::string& spare);

// Encodes one command as compact JSON: {"id":..,"method":..,"params":{..}}
// with params left out when absent or empty and its keys in byte order,
// then "sessionId" when the command goes to an attached session.
Result<std::string> encodeCdpRequest(int64_t id, std::string_view method, const JsonValue* params,
                                     std::string_view sessionID = {});

// How long a command waits for its response when its caller sets no
// deadline. A browser answers every command; one that has not answered in
// this time is stuck (a page script in an endless loop, a hung browser),
// and a script calling brovik must not hang with it.
inline constexpr std::chrono::seconds kCommandTimeout{120};

// The whole message of a command that failed because its page closed.
inline constexpr std::string_view kPageClosed = "la pestana se cerro";

// The whole message of a command that failed because its page's renderer
// ended (crashed, or was killed): the page answers nothing until it is
// loaded again.
inline constexpr std::string_view kPageCrashed = "el proceso de la pagina termino; navega para recargarla";

// A handler gets the event's method and its params (null when absent). It
// runs on the thread that reads (a caller waiting for an answer, or the
// watch) and must never wait for a CDP response.
using EventHandler = std::function<void(std::string_view method, const JsonValue* params)>;

class CDPConnection;

// One command of CDPConn::sendAll: its method and params (an object or
// null).
struct CdpCommand {
  std::string_view method;
  const JsonValue* params = nullptr;
};

class CDPConn {
 public:
  // Takes over a connected stream whose handshake is done, and the reader
  // over it that the handshake returned: a new connection, and its
  // browser-level session (on a page's own address, the page's).
  static std::unique_ptr<CDPConn> start(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader);

  // A session of an attached target on the same connection (a flattened
  // session id, as Target.attachToTarget gives it): its commands carry the
  // id and its handlers see only its events. `targetID` names the target,
  // so that its end is noticed (see sessionGone).
  std::unique_ptr<CDPConn> attach(std::string sessionID, std::string targetID);

  CDPConn(const CDPConn&) = delete;
  CDPConn& operator=(const CDPConn&) = delete;
  // Takes the session off its connection; the last session of a
  // connection closes it (and ends its watch).
  ~CDPConn();

  // Sends one command and waits for its response; returns its "result"
  // (null when it has none). `params` is an object or null. The wait ends
  // at the deadline, or kCommandTimeout after sending when there is none,
  // with an error; a script the command ran (Runtime.evaluate,
  // Runtime.callFunctionOn) is then stopped first
  // (Runtime.terminateExecution), so that the page answers again.
  Result<JsonDoc> sendCDP(std::string_view method, const JsonValue* params = nullptr,
                          Deadline deadline = std::nullopt);

  // Sends the commands one right after the other, without waiting in
  // between, then waits for their answers: one round trip for commands
  // that do not depend on each other's answers. The page takes them in
  // this order. Each answer (or error) as sendCDP gives it, in order;
  // the deadline holds for all.
  std::vector<Result<JsonDoc>> sendAll(std::span<const CdpCommand> commands, Deadline deadline = std::nullopt);

  // The same for the browser itself, outside any attached session.
  Result<JsonDoc> sendRootCDP(std::string_view method, const JsonValue* params = nullptr,
                              Deadline deadline = std::nullopt);

  // The session's id ("" for the connection's own session).
  const std::string& sessionID() const { return session_; }

  // The id of the page target the session speaks for, when connecting
  // learnt it (a page's address, or the page attached); "" otherwise. A
  // page target's id is also the id of its main frame.
  void setTarget(std::string targetID);
  std::string target() const;

  // Sends a command to the page without waiting for its answer, which is
  // dropped when it comes: for what needs no answer, and for event
  // handlers, which must never wait. Fails only when the command cannot
  // be written (or is held back, see holdCommands).
  Status post(std::string_view method, const JsonValue* params = nullptr);

  // Registers h for events of this session whose method equals `method`;
  // the returned function takes the registration out again (later calls
  // do nothing).
  std::function<void()> OnEvent(std::string method, EventHandler h);

  // Reads and dispatches what comes until `done` returns true (checked
  // first, and after each message) or the deadline passes: for a caller
  // that waits for events rather than for an answer. Returns false when
  // the connection is lost (or closed) before `done` held; true otherwise.
  bool waitEvents(Deadline deadline, const std::function<bool()>& done = {});

  // With `on`, the connection is read on a thread of its own whenever no
  // caller reads (a batch between its lines, a recording), so that events
  // reach their handlers when they come; a caller that waits takes the
  // reading over at once. Off again, it stops.
  void watch(bool on);

  // Shuts the connection's stream down once; whatever waits fails at once
  // (nothing waits for the watch). Later calls do nothing.
  Status closeConn();
  bool closed() const;

  // True once the connection is gone (its stream ended or failed): every
  // command fails at once.
  bool connectionLost();

  // True once the page this session speaks for has closed: the browser
  // said so (Inspector.detached with reason "target_closed" in the
  // session; Target.detachedFromTarget or Target.targetDestroyed on the
  // browser's own session for an attached page). The commands waiting
  // then failed at once with kPageClosed as their whole message, and every
  // later sendCDP fails so at once; sendRootCDP still goes to the browser.
  bool sessionGone();

  // True while the page's renderer has ended (Inspector.targetCrashed in
  // the session, Target.targetCrashed for an attached page): the commands
  // waiting failed at once with kPageCrashed, and so does every later one
  // except those that load the page again (Page.navigate, Page.reload),
  // until it has been (Inspector.targetReloadedAfterCrash, or such a
  // command's answer).
  bool crashed();

  // Fails every command of this session waiting for its answer right now
  // with `why` as the whole message (a page that can no longer answer
  // them: a dialog opened, the page detached). The session stays as it
  // is: later commands are sent as usual, and answers that still come for
  // the failed ones are dropped. Safe from an event handler.
  void failWaiting(const std::string& why);

  // Holds the session's commands back while the page cannot answer them
  // (a JavaScript dialog is open): every command of the session waiting
  // now fails at once with `why` as its whole message, and so does every
  // later one (sendCDP, post) except those whose method is `except`,
  // until releaseCommands(). Commands to the browser itself
  // (sendRootCDP) are not held. Safe from an event handler.
  void holdCommands(std::string why, std::string except);
  void releaseCommands();

  // Once a command of this session (sendCDP) has waited `after` for its
  // answer, `check` runs for it, once, on the thread waiting, without the
  // connection's lock and with the command still waiting: for a page that
  // may have stopped answering for a reason only another look can tell
  // (a dialog opened while nobody listened), which fails the command
  // (failWaiting) when it finds one. Only one check of the session runs
  // at a time, and a command sent by a check runs none. A command whose
  // limit ends first runs none. The returned function takes the check
  // out again (it may outlive the session).
  std::function<void()> onStall(std::chrono::nanoseconds after, std::function<void()> check);

 private:
  friend class CDPConnection;
  struct Registration {
    uint64_t id;
    EventHandler h;
  };
  // Shared with the cancel functions handed out by OnEvent, which may
  // outlive the session.
  struct Handlers {
    std::mutex hMu;
    std::map<std::string, std::vector<Registration>, std::less<>> table;
    uint64_t nextReg = 0;
    // The check of onStall and its delay.
    std::shared_ptr<const std::function<void()>> stallCheck;
    std::chrono::nanoseconds stallAfter{0};
  };

  CDPConn(std::shared_ptr<CDPConnection> conn, std::string sessionID, std::string targetID);
  // The error a command of this session gets at once (its page closed or
  // crashed, commands held back); call with the connection's lock held.
  std::optional<Error> refused(std::string_view method) const;
  Result<JsonDoc> send(std::string_view method, const JsonValue* params, Deadline deadline, bool root);
  // Runs the handlers of this session for one event.
  void deliver(std::string_view method, const JsonValue* params);

  std::shared_ptr<CDPConnection> conn_;
  const std::string session_;
  std::string target_;         // guarded by the connection's lock
  // Guarded by the connection's lock.
  bool ended_ = false;         // the page closed
  bool crashed_ = false;       // its renderer ended
  bool held_ = false;          // commands held back, with the two below
  std::string heldWhy_;
  std::string heldExcept_;
  bool stallChecking_ = false;  // a check of onStall runs now; guarded by the connection's lock
  std::shared_ptr<Handlers> handlers_;
};

}  // namespace brovik
