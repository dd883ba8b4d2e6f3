// Where a browser is: the DevTools HTTP endpoints at a host and port, or a
// WebSocket address (a page's, the browser's, a grid's), and which target
// to act on. Read once from the command line; connecting takes it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "functions/support/error.h"

namespace brovik {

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
  // The page id of an address of the form /devtools/page/ID; empty for
  // any other (a browser's, a grid's).
  std::string pageID;
};

// Parses a ws:// or wss:// address (parseAddress); other schemes are
// refused. Errors quote nothing of the address.
Result<WsAddress> parseWsURL(std::string_view url);

// The address as messages show it (redactAddress): without user
// information, query and fragment, which may hold secrets. Works on text
// that does not parse.
std::string redactWsURL(std::string_view url);

struct Endpoint {
  // The DevTools HTTP endpoints, when there is no WebSocket address.
  std::string host = "localhost";
  int64_t port = 9222;
  // A WebSocket address that replaces host and port.
  std::optional<WsAddress> ws;
  // The target to act on; empty: the first page.
  std::string target;
  // How messages name the endpoint: "host:port", or the WebSocket address
  // without its secrets.
  std::string name;
};

// The name of the endpoint the connection flags give, whether or not they
// parse.
std::string endpointName(std::string_view host, int64_t port, std::string_view ws);

// Reads the connection flags: an empty host is localhost; a WebSocket
// address, when given, must parse. One that does not fails as "--ws:
// direccion invalida: " with at most its scheme and host
// (addressSchemeAndHost), then the reason.
Result<Endpoint> parseEndpoint(std::string_view host, int64_t port, std::string_view ws,
                               std::string_view target = {});

}  // namespace brovik
