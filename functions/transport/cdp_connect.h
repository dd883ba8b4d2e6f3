// Finding a page target of a running browser and opening a CDP session.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/cdp_conn.h"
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

// The WebSocket address of the target whose id is `targetID`, or when it
// is empty of the first page target (asking for a new tab when there is
// none).
Result<std::string> cdpGetPageWSURL(std::string_view host, int64_t port, Deadline deadline = std::nullopt,
                                    std::string_view targetID = {});

// Connects to the browser's first page; the session's reader runs.
Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view host, int64_t port);

// Opens a CDP session on a WebSocket address (a page's or the browser's
// own): ws:// over TCP, wss:// over TLS with the host's certificate
// verified. User information in the address is sent as an Authorization
// (Basic) header; messages name the address without it and without the
// query (redactWsURL). `port` is the debugging port the session records.
// A server that refuses the Host header as a name (Chromium) is asked
// once more with the address the name led to.
Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, int64_t port, Deadline deadline);

// Where a browser is: host and port of its DevTools HTTP endpoints, or a
// WebSocket address (ws:// or wss://) that replaces them; and which target
// to act on (empty: the first page).
struct CdpEndpoint {
  std::string host = "localhost";
  int64_t port = 9222;
  std::string target;
  std::string ws;
};

// How messages name an endpoint: "host:port", or the WebSocket address
// without user information, query or fragment (they may hold secrets).
std::string cdpEndpointName(const CdpEndpoint& ep);

// The page id of a WebSocket address of the form /devtools/page/ID, or
// empty when the address is not a page's (a browser's, a grid's).
std::string wsPageID(std::string_view wsURL);

// Opens a session on the endpoint's page: through the HTTP target list, or
// on a page's WebSocket address directly, or through a browser-level
// WebSocket address by attaching to the page (Target.attachToTarget with
// flatten), after which every command and event of the returned session
// goes through that session id. The session's reader runs.
Result<std::unique_ptr<CDPConn>> CdpConnect(const CdpEndpoint& ep);

// Opens a connection to the endpoint's WebSocket address that is not
// attached to any page: its commands go to the browser itself (the Target
// domain) or, for a page's address, to that page.
Result<std::unique_ptr<CDPConn>> CdpConnectBrowser(const CdpEndpoint& ep);

// Chooses and attaches a page on a browser-level connection: the target
// `targetID`, or the first page (a new about:blank page when there is
// none). On success the connection's session is that page's.
Status cdpAttachPage(CDPConn* c, std::string_view targetID, Deadline deadline);

// What connecting needs of a WebSocket address.
struct WsAddress {
  bool tls = false;
  // The host to dial and to verify, without brackets.
  std::string host;
  // As written, or 80 (ws) and 443 (wss).
  int port = 0;
  // The Host header: the host and port as written (a ws:// address
  // without any colon gets ":80").
  std::string hostPort;
  // The request target: the path as written ("/" when empty) and the
  // query; never the fragment.
  std::string target;
  // "Basic ..." from the user information (percent-decoded), or empty.
  std::string authorization;
};
// Parses a ws:// or wss:// address; other schemes are refused.
Result<WsAddress> parseWsURL(std::string_view url);

// The address as messages show it: without user information, query and
// fragment, which may hold secrets. Works on text that does not parse.
std::string redactWsURL(std::string_view url);

}  // namespace brovik
