// The CDP session over a WebSocket connection.
//
// A CDPConn numbers commands, writes them as JSON text frames, hands each
// response to the caller waiting for it and passes events to the handlers
// registered for their method. One reader thread does all reading.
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

// A handler gets the event's method and its params (null when absent). It
// runs on the reader thread and must never wait for a CDP response.
using EventHandler = std::function<void(std::string_view method, const JsonValue* params)>;

class CDPConn {
 public:
  // Takes over a connected stream whose handshake is done, and the reader
  // over it that the handshake returned, and starts the reader thread.
  static std::unique_ptr<CDPConn> start(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader);

  CDPConn(const CDPConn&) = delete;
  CDPConn& operator=(const CDPConn&) = delete;
  // Wakes the reader thread if it still runs, waits for it and closes the
  // stream.
  ~CDPConn();

  // Sends one command and waits for its response; returns its "result"
  // (null when it has none). `params` is an object or null. The wait ends
  // at the deadline, or kCommandTimeout after sending when there is none,
  // with an error.
  Result<JsonDoc> sendCDP(std::string_view method, const JsonValue* params = nullptr,
                          Deadline deadline = std::nullopt);

  // The same for the browser itself, outside any attached session.
  Result<JsonDoc> sendRootCDP(std::string_view method, const JsonValue* params = nullptr,
                              Deadline deadline = std::nullopt);

  // Makes the connection speak for one attached page (a flattened session
  // of a browser-level connection): every later sendCDP carries the id,
  // and event handlers see only that session's events. `targetID` names
  // the page, so that its end is noticed (see sessionGone).
  void setSession(std::string sessionID, std::string targetID = {});

  // The id of the page target the connection speaks for, when connecting
  // learnt it (a page's address, or the page attached: setSession); ""
  // otherwise. A page target's id is also the id of its main frame.
  void setTarget(std::string targetID);
  std::string target() const;

  // Sends a command to the page without waiting for its answer, which is
  // dropped when it comes: for what needs no answer, and for event
  // handlers, which must never wait. Fails only when the command cannot
  // be written (or is held back, see holdCommands).
  Status post(std::string_view method, const JsonValue* params = nullptr);

  // Registers h for events whose method equals `method`; the returned
  // function takes the registration out again (later calls do nothing).
  std::function<void()> OnEvent(std::string method, EventHandler h);

  // Shuts the stream down once; the reader thread ends on its read error
  // (nothing waits for it). Later calls do nothing.
  Status closeConn();
  bool closed() const { return closed_; }

  // True once the reader has ended: the connection is gone and every
  // command fails at once.
  bool connectionLost();

  // True once the page this connection speaks for has closed: the browser
  // said so (Inspector.detached with reason "target_closed" on a page's
  // own connection; Target.detachedFromTarget or Target.targetDestroyed
  // for the attached page of a browser-level one). The commands waiting
  // then failed at once with kPageClosed as their whole message, and every
  // later sendCDP fails so at once; sendRootCDP still goes to the browser.
  bool sessionGone();

  // Fails every command waiting for its answer right now with `why` as
  // the whole message (a page that can no longer answer them: a dialog
  // opened, the page detached). The connection stays as it is: later
  // commands are sent as usual, and answers that still come for the
  // failed ones are dropped. Safe from an event handler.
  void failWaiting(const std::string& why);

  // Holds the page's commands back while the page cannot answer them (a
  // JavaScript dialog is open): every command to the page waiting now
  // fails at once with `why` as its whole message, and so does every
  // later one (sendCDP, post) except those whose method is `except`,
  // until releaseCommands(). Commands to the browser itself
  // (sendRootCDP) are not held. Safe from an event handler.
  void holdCommands(std::string why, std::string except);
  void releaseCommands();

 private:
  struct Waiter {
    bool root = false;  // a command to the browser itself
    std::mutex m;
    std::condition_variable cv;
    std::optional<cdpResponse> resp;
    void put(cdpResponse r);
  };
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
    std::string session;  // the attached page's session id, if any
    std::string target;   // and its target id
  };

  CDPConn(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader);
  Result<JsonDoc> send(std::string_view method, const JsonValue* params, Deadline deadline, bool root);
  // The error a command to the page gets at once while commands are held
  // back; call with pendMu_ held.
  std::optional<Error> heldBack(std::string_view method) const;
  // Numbers and encodes a command for the attached session (or the
  // browser's own when root).
  Result<std::string> encode(std::string_view method, const JsonValue* params, bool root, int64_t& id);
  void readLoop();
  void dispatch(cdpResponse& msg);
  void failPending(const std::string& why);
  // Whether the message says that the page closed.
  bool endsSession(const cdpResponse& msg);

  std::unique_ptr<Stream> conn_;
  std::unique_ptr<BufferedReader> reader_;
  std::mutex mu_;  // frame writes: commands and pongs
  std::atomic<int64_t> nextID_{0};
  std::mutex pendMu_;
  std::unordered_map<int64_t, std::shared_ptr<Waiter>> pending_;
  bool readerEnded_ = false;  // guarded by pendMu_
  std::string readerErr_;     // guarded by pendMu_
  bool sessionEnded_ = false; // guarded by pendMu_
  bool held_ = false;         // guarded by pendMu_, with the two below
  std::string heldWhy_;
  std::string heldExcept_;
  std::shared_ptr<Handlers> handlers_;
  bool closed_ = false;
  std::thread readerThread_;
};

}  // namespace brovik
