// The WebSocket client and the CDP session over it.
//
// The WebSocket side is what CDP and the peers in between (proxies,
// grids) need: the opening handshake, messages read whole (fragments
// joined, pings answered, pongs skipped), each message written as one
// masked text frame. No compression, no subprotocol, no closing
// handshake.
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
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// --- WebSocket client ----------------------------------------------------

// The accept GUID of the WebSocket protocol.
inline constexpr std::string_view kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The largest frame payload accepted (512 MiB): a full-page PNG of a very
// long page, Base64-encoded inside its JSON answer, stays well below it.
inline constexpr uint64_t kMaxFramePayload = 512ull << 20;

// Frame opcodes.
inline constexpr int kWsContinuation = 0;
inline constexpr int kWsText = 1;
inline constexpr int kWsClose = 8;
inline constexpr int kWsPing = 9;
inline constexpr int kWsPong = 10;

// What the opening handshake sends besides its fixed headers.
struct WsRequest {
  // The Host header: host and port as the address writes them.
  std::string_view host;
  // The request target: path and query as written.
  std::string_view target;
  // The value of an Authorization header; none when empty.
  std::string_view authorization;
};

// Performs the opening handshake over the connected stream. Returns the
// reader through which every later read must go. When `hostRefused` is
// given and the answer is not a switch of protocols, its body is looked
// at too: *hostRefused tells whether the server refused the Host header
// as a name (kHostRefusal).
Result<std::unique_ptr<BufferedReader>> wsHandshake(Stream& conn, const WsRequest& req,
                                                    Deadline deadline = std::nullopt, bool* hostRefused = nullptr);

// The Sec-WebSocket-Accept value expected for a key.
std::string wsAcceptKey(std::string_view key);

// Sends a pong carrying the payload of the ping being answered.
using WsPongSender = std::function<Status(std::string_view payload)>;

// Reads one message and returns its payload, unmasked. The frames of a
// fragmented message are joined (kMaxFramePayload bounds the whole); a
// ping read meanwhile is answered through `pong` (not at all without it),
// a pong is skipped. A close frame ends with an error. The string has
// spare capacity for the JSON parser's padding.
Result<std::string> wsReadMessage(BufferedReader& reader, const WsPongSender& pong = nullptr);

// Builds one final masked frame carrying data.
std::string wsFrame(std::string_view data, const uint8_t mask[4], int opcode = kWsText);

// Writes data as one masked frame with a fresh mask, in one write.
Status wsWriteMessage(Stream& conn, std::string_view data, int opcode = kWsText);

// --- CDP session ---------------------------------------------------------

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

// A handler gets the event's method and its params (null when absent). It
// runs on the reader thread and must never wait for a CDP response.
using EventHandler = std::function<void(std::string_view method, const JsonValue* params)>;

class CDPConn {
 public:
  // Takes over a connected stream whose handshake is done, and the reader
  // over it that the handshake returned, and starts the reader thread.
  static std::unique_ptr<CDPConn> start(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader,
                                        int64_t port);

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
  // and event handlers see only that session's events.
  void setSession(std::string sessionID);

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

  int64_t port = 0;
  int pid = 0;

 private:
  struct Waiter {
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
  };

  CDPConn(std::unique_ptr<Stream> conn, std::unique_ptr<BufferedReader> reader, int64_t port);
  Result<JsonDoc> send(std::string_view method, const JsonValue* params, Deadline deadline, bool root);
  void readLoop();
  void dispatch(cdpResponse& msg);
  void failPending(const std::string& why);

  std::unique_ptr<Stream> conn_;
  std::unique_ptr<BufferedReader> reader_;
  std::mutex mu_;  // frame writes: commands and pongs
  std::atomic<int64_t> nextID_{0};
  std::mutex pendMu_;
  std::unordered_map<int64_t, std::shared_ptr<Waiter>> pending_;
  bool readerEnded_ = false;  // guarded by pendMu_
  std::string readerErr_;     // guarded by pendMu_
  std::shared_ptr<Handlers> handlers_;
  bool closed_ = false;
  std::thread readerThread_;
};

}  // namespace brovik
