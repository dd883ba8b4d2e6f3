// Finding a page target of a running browser and opening a CDP session.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/browser/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// One entry of the browser's target list, as connecting reads it.
struct cdpTarget {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string URL;
  std::string WebSocketDebuggerURL;
};

// How long connecting may take in all: the target list, a new tab when
// there is no page, the dial and the WebSocket handshake. A browser does
// all of it in milliseconds; past this it is stuck, not slow.
inline constexpr std::chrono::seconds kConnectTimeout{20};

// Decodes the first JSON value of an HTTP body (as a stream decoder
// would: anything after it is ignored; an empty body reads as "EOF").
Result<JsonDoc> decodeBody(std::string_view body);

// Reads the text members of a target-like object into fields by key.
// Missing members and nulls leave a field empty; a member of another kind
// fails with "json: cannot unmarshal <kind> into text field \"<key>\"".
struct TextField {
  std::string_view key;
  std::string* field;
};
Status decodeTextFields(const JsonValue& obj, std::span<const TextField> fields);

// The WebSocket address of the first page target (asking for a new tab
// when there is none).
Result<std::string> cdpGetPageWSURL(std::string_view host, int64_t port, Deadline deadline = std::nullopt);

// Connects to the browser's first page; the session's reader runs.
Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view host, int64_t port);

// Opens a CDP session on a WebSocket address (a page's or the browser's
// own); `port` is the debugging port the session records.
Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, int64_t port, Deadline deadline);

// The dial address ("host:port") and request target of a WebSocket URL.
struct WsAddress {
  std::string hostPort;
  std::string target;
};
Result<WsAddress> parseWsURL(std::string_view url);

}  // namespace brovik
