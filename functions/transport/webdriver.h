// Browser sessions on a Selenium Grid 4, through the WebDriver endpoints
// "New Session" (POST /session) and "Delete Session" (DELETE
// /session/{id}). The browser of a session is then driven over CDP at the
// session's se:cdp address, a browser-level WebSocket address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/http_client.h"
#include "functions/support/error.h"

namespace brovik {

// How long a New Session request may take. A request that no node can
// serve waits in the grid's queue (300 s by default) before the grid
// refuses it.
inline constexpr std::chrono::seconds kGridNewSessionTimeout{60};
// How long a Delete Session request may take (the node stops the browser).
inline constexpr std::chrono::seconds kGridDeleteSessionTimeout{60};

// Where a grid is: from "http://[user:pass@]host[:port][/prefix]".
struct GridAddress {
  std::string host;  // without brackets
  int64_t port = 80;
  std::string prefix;  // path before /session, without a trailing slash
  // "Authorization: Basic ...\r\n" for user information, else empty.
  std::string authHeader;
};

// Parses a grid address (parseAddress). Only http:// is accepted; a query
// or fragment is refused. Errors quote nothing before an '@'. The user
// information is percent-decoded into the Basic credentials, as for a
// WebSocket address.
Result<GridAddress> parseGridAddress(std::string_view url);

struct GridSessionOpts {
  bool Headless = false;               // --headless=new
  std::vector<std::string> ExtraArgs;  // Chrome arguments, in order
};

struct GridSession {
  std::string id;
  std::string cdp;  // the se:cdp address
};

// The JSON body of a New Session request for Chrome.
std::string newSessionBody(const GridSessionOpts& opts);

// The session of a New Session answer, or the grid's reason for refusing
// it: "<error>: <message>" from the answer's value (the message's first
// line; the rest is the grid's build and host information), else the HTTP
// status.
Result<GridSession> parseNewSessionReply(const HttpReply& reply);

// The grid's reason for a failed answer, as above; success for a 2xx
// answer.
Status webdriverStatus(const HttpReply& reply);

// Creates a Chrome session. Errors start with "grid nueva sesion: ".
Result<GridSession> gridNewSession(const GridAddress& grid, const GridSessionOpts& opts,
                                   std::chrono::nanoseconds timeout = kGridNewSessionTimeout);

// Ends a session: a 2xx answer that is WebDriver's JSON object with a
// "value". Errors start with "grid cerrar sesion: ".
Status gridDeleteSession(const GridAddress& grid, std::string_view sessionID,
                         std::chrono::nanoseconds timeout = kGridDeleteSessionTimeout);

}  // namespace brovik
