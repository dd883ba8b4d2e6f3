// Opening a CDP session: on a browser's first page (or a given target)
// through its DevTools HTTP endpoints, on a page's own WebSocket address,
// or on a browser-level address by attaching to a page.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/transport/endpoint.h"
#include "functions/support/error.h"

namespace brovik {

// How long connecting may take in all: the target list, a new tab when
// there is no page, the dial and the WebSocket handshake. A browser does
// all of it in milliseconds; past this it is stuck, not slow.
inline constexpr std::chrono::seconds kConnectTimeout{20};

// The WebSocket address of the target whose id is `targetID`, or when it
// is empty of the first page target (asking for a new tab when there is
// none).
Result<std::string> cdpGetPageWSURL(std::string_view host, int64_t port, Deadline deadline = std::nullopt,
                                    std::string_view targetID = {});

// Opens a CDP session on a WebSocket address (a page's or the browser's
// own): ws:// over TCP, wss:// over TLS with the host's certificate
// verified. User information in the address is sent as an Authorization
// (Basic) header; messages name the address without it and without the
// query (redactWsURL). A server that refuses the Host header as a name
// (Chromium) is asked once more with the address the name led to.
Result<std::unique_ptr<CDPConn>> CdpConnectWS(const WsAddress& address, Deadline deadline);

// The same for an address given as text (one a browser's target list
// gives), which must parse first.
Result<std::unique_ptr<CDPConn>> CdpConnectWS(std::string_view wsURL, Deadline deadline);

// Opens a session on the endpoint's page: through the HTTP target list, or
// on a page's WebSocket address directly, or through a browser-level
// WebSocket address by attaching to the page (Target.attachToTarget with
// flatten), after which every command and event of the returned session
// goes through that session id. The session's reader runs.
Result<std::unique_ptr<CDPConn>> CdpConnect(const Endpoint& ep);

// Connects to the browser's first page at host:port.
Result<std::unique_ptr<CDPConn>> CdpConnectHost(std::string_view host, int64_t port);

// Opens a connection to the endpoint's WebSocket address that is not
// attached to any page: its commands go to the browser itself (the Target
// domain) or, for a page's address, to that page. Without a WebSocket
// address, the browser's own address comes from /json/version; when
// `noAddress` is given it tells afterwards whether the failure was that
// the endpoint answered without one (it serves the tab endpoints only),
// or with one that could not be reached.
Result<std::unique_ptr<CDPConn>> CdpConnectBrowser(const Endpoint& ep, bool* noAddress = nullptr);

// Chooses and attaches a page on a browser-level connection: the target
// `targetID`, or the first page, the page whose id is the lowest in byte
// order (a new about:blank page when there is none). Returns the page's
// session on the same connection.
Result<std::unique_ptr<CDPConn>> cdpAttachPage(CDPConn* c, std::string_view targetID, Deadline deadline);

}  // namespace brovik
