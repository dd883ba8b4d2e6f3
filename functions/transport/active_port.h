// Finding a browser that its user started with remote debugging: Chrome
// and Chromium write the port they listen on, and the path of the
// browser's WebSocket, to a file named DevToolsActivePort in their profile
// directory. Chrome's newer switch in its settings serves that WebSocket
// alone (no /json endpoints), so the address is always the WebSocket's.
#pragma once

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

// The endpoint of the first directory whose DevToolsActivePort file names
// a port that accepts a connection (a browser that ended without removing
// its file is passed over), acting on `target` (empty: the first page).
// Fails naming the files it tried.
Result<Endpoint> findActiveBrowser(const std::vector<std::string>& dirs, std::string_view target, Deadline deadline);

}  // namespace brovik
