// Finding a browser that its user started with remote debugging: Chrome
// and Chromium write the port they listen on, and the path of the
// browser's WebSocket, to a file named DevToolsActivePort in their profile
// directory. Chrome's newer switch in its settings serves that WebSocket
// alone (no /json endpoints), so the address is always the WebSocket's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/endpoint.h"
#include "functions/transport/net.h"
#include "functions/support/error.h"

namespace brovik {

// The profile directories of Google Chrome, Chrome Beta, Chrome Dev,
// Chrome Canary and Chromium, in that order, where they are kept by
// default on this system: under $XDG_CONFIG_HOME (else $HOME/.config) on
// Linux, under $HOME/Library/Application Support on macOS. `home` and
// `configHome` are the values of those variables (empty when unset).
std::vector<std::string> defaultProfileDirs(std::string_view home, std::string_view configHome);

// The browser-level WebSocket address a DevToolsActivePort file gives:
// its first line is the port, its second the path
// ("/devtools/browser/<id>"); the host is the loopback address.
Result<std::string> activePortAddress(std::string_view fileText);

// The owners (user ids) of the sockets listening on `port` that a
// connection to 127.0.0.1 reaches (bound to 127.0.0.1 or to every
// address, in IPv4 or dual-stack IPv6), read from the text of
// /proc/net/tcp and /proc/net/tcp6.
std::vector<uint32_t> loopbackListenerOwners(std::string_view tcp, std::string_view tcp6, int port);

// Whether the peer at 127.0.0.1:port is the browser a DevToolsActivePort
// file describes, before anything of a call is sent to it: on Linux the
// socket listening there must belong to the calling user (its owner in
// /proc/net/tcp*), and a peer that answers /json/version must name the
// file's WebSocket path there. A peer without /json endpoints (Chrome's
// switch in its settings) stands on the owner alone, so elsewhere than on
// Linux it is refused.
Status checkActiveBrowser(int port, std::string_view wsPath, Deadline deadline);

// The endpoint of the first directory whose DevToolsActivePort file names
// a port that answers as that file's browser (checkActiveBrowser; a
// browser that ended without removing its file, or a port taken since by
// another user's program, is passed over), acting on `target` (empty: the
// first page). Fails naming the files it tried.
Result<Endpoint> findActiveBrowser(const std::vector<std::string>& dirs, std::string_view target, Deadline deadline);

}  // namespace brovik
