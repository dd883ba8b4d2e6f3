// Starting Chrome or Chromium with remote debugging and waiting for its
// debugging port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

struct ChromeLaunchOpts {
  int64_t Port = 0;                    // 0 means 9222
  std::string UserDataDir;             // empty means "/tmp/chrome-cdp-profile"
  bool Headless = false;               // adds --headless=new and --disable-gpu
  std::string ChromePath;              // empty means: findChrome
  std::vector<std::string> ExtraArgs;  // passed unchanged, after our own switches
};

inline constexpr int64_t kDefaultDebugPort = 9222;
inline constexpr std::string_view kDefaultUserDataDir = "/tmp/chrome-cdp-profile";
inline constexpr std::chrono::seconds kLaunchReadyTimeout{15};

// Executable candidates, tried in this order: the Windows browser first
// (under WSL a chrome.exe on PATH wins), then the Linux names, then the
// Windows install locations through the mounted C: drive.
inline constexpr std::string_view kChromePaths[] = {
    "chrome.exe",
    "google-chrome",
    "chromium-browser",
    "chromium",
    "/mnt/c/Program Files/Google/Chrome/Application/chrome.exe",
    "/mnt/c/Program Files (x86)/Google/Chrome/Application/chrome.exe",
    "/mnt/c/Users/Public/Desktop/chrome.exe",
};

// Chooses the browser executable: for each candidate, a command search as
// a shell does it (PATH for a bare name; an executable regular file), and
// failing that anything existing under the candidate's own name.
Result<std::string> findChrome();

// Looks a command name up the way a shell does: a name with a slash is
// tested as a path; a bare name is searched in the PATH directories (an
// empty entry meaning the current directory). Only executable regular
// files count. Empty when not found.
std::string lookPath(std::string_view name);

// The browser's arguments (without the executable), defaults applied,
// ending in about:blank unless an extra argument names a page (is not a
// switch).
std::vector<std::string> chromeArgs(const ChromeLaunchOpts& opts);

// Returns once a TCP connection to host:port succeeds (host "" means
// localhost), trying for at most 200 ms every 200 ms; fails with
// "chrome: puerto CDP <host>:<port> no disponible despues de <timeout>"
// once timeout has passed.
//
// With a browser process (pid > 0) the port must also be the browser's
// own: it fails at once with "chrome: puerto CDP <host>:<port> ocupado
// por otro proceso" when what answers is held by another process, and
// with "chrome: el navegador termino con estado <n> antes de abrir el
// puerto CDP" (or "... por la senal <n> ...") when the browser ends
// first; such a browser is reaped.
Status waitCDPReady(std::string_view host, int64_t port, std::chrono::nanoseconds timeout, pid_t browser = 0);

// Starts the browser and waits until its debugging port accepts
// connections on localhost and is held by the browser started (unless the
// extra switches bind it to 0.0.0.0, where the port may not be reachable
// as localhost). A Windows browser (an .exe, under WSL) runs where its
// sockets cannot be seen: there the answer alone counts. Returns the
// process id; the process is never waited for and outlives the caller.
// When the port never opens, or another process holds it, the browser and
// the processes it started are killed.
Result<pid_t> ChromeLaunch(ChromeLaunchOpts opts);

}  // namespace brovik
