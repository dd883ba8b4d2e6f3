// Finding the browser executable, starting it with remote debugging and
// waiting until its debugging port is its own and answers.

#include "functions/transport/chrome_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "functions/transport/net.h"
#include "functions/support/duration.h"
#include "functions/support/port_holder.h"
#include "functions/support/quote.h"

extern char** environ;

namespace brovik {
namespace {

constexpr std::chrono::milliseconds kDialAttempt{200};
constexpr std::chrono::milliseconds kDialPause{200};
constexpr std::string_view kBindAllSwitch = "--remote-debugging-address=0.0.0.0";

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string lookPath(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableFile(path) ? path : std::string();
  }
  const char* pathEnv = std::getenv("PATH");
  if (!pathEnv || !*pathEnv) return {};
  std::string_view dirs = pathEnv;
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string path = dir.empty() ? "./" + std::string(name) : fmt::format("{}/{}", dir, name);
    if (isExecutableFile(path)) return path;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

Result<std::string> findChrome() {
  for (std::string_view candidate : kChromePaths) {
    if (std::string found = lookPath(candidate); !found.empty()) return found;
    std::string name(candidate);
    if (exists(name)) return name;
  }
  return fail("chrome: ejecutable no encontrado en PATH ni en rutas conocidas de Windows");
}

std::vector<std::string> chromeArgs(const ChromeLaunchOpts& opts) {
  int64_t port = opts.Port == 0 ? kDefaultDebugPort : opts.Port;
  std::string dir = opts.UserDataDir.empty() ? std::string(kDefaultUserDataDir) : opts.UserDataDir;
  std::vector<std::string> args = {
      fmt::format("--remote-debugging-port={}", port),
      "--user-data-dir=" + dir,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-hang-monitor",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-sync",
      "--disable-translate",
      "--metrics-recording-only",
      "--safebrowsing-disable-auto-update",
  };
  if (opts.Headless) {
    args.push_back("--headless=new");
    args.push_back("--disable-gpu");
  }
  args.insert(args.end(), opts.ExtraArgs.begin(), opts.ExtraArgs.end());
  // The browser's own start page navigates by itself once loaded, under a
  // first command; a blank page stays. Extra arguments that name a page
  // of their own are left to it.
  if (std::ranges::none_of(opts.ExtraArgs, [](const std::string& a) { return !a.empty() && !a.starts_with('-'); })) {
    args.push_back("about:blank");
  }
  return args;
}

namespace {

// Whether the browser has ended, and how (it is reaped then).
std::optional<Error> browserEnded(pid_t browser) {
  int status = 0;
  if (::waitpid(browser, &status, WNOHANG) != browser) return std::nullopt;
  if (WIFSIGNALED(status)) {
    return Error(fmt::format("chrome: el navegador termino por la senal {} antes de abrir el puerto CDP",
                             WTERMSIG(status)));
  }
  return Error(fmt::format("chrome: el navegador termino con estado {} antes de abrir el puerto CDP",
                           WEXITSTATUS(status)));
}

}  // namespace

Status waitCDPReady(std::string_view hostIn, int64_t port, std::chrono::nanoseconds timeout, pid_t browser) {
  std::string host = hostIn.empty() ? "localhost" : std::string(hostIn);
  auto deadline = saturatingAdd(Clock::now(), timeout);
  while (Clock::now() < deadline) {
    if (browser > 0) {
      if (auto ended = browserEnded(browser)) return std::unexpected(*ended);
    }
    auto conn = dialTcp(host, port, Clock::now() + kDialAttempt);
    if (conn) {
      if (browser <= 0) return {};  // closed at once by the Socket's destructor
      // Something answers; it must be the browser we started and not one
      // that held the port before (ours then cannot bind it). Where /proc
      // cannot tell, the answer has to do.
      auto holder = tcpPortHolder(port, browser);
      if (!holder || *holder == PortHolder::Ours) return {};
      if (*holder == PortHolder::Other) {
        // A browser that closed its port by ending just now is no other
        // process's doing.
        if (auto ended = browserEnded(browser)) return std::unexpected(*ended);
        return fail(fmt::format("chrome: puerto CDP {}:{} ocupado por otro proceso", host, port));
      }
    }
    std::this_thread::sleep_for(kDialPause);
  }
  return fail(fmt::format("chrome: puerto CDP {}:{} no disponible despues de {}", host, port,
                          durationText(timeout)));
}

namespace {

// Starts path with args; standard streams on /dev/null, same process
// group, the tool's environment and working directory.
Result<pid_t> spawnBrowser(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> store;
  store.reserve(args.size() + 1);
  store.push_back(path);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The tool ignores SIGPIPE for itself; an ignored signal would stay
  // ignored across exec, so the browser gets the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(errnoError("exec " + path, rc));
  return pid;
}

}  // namespace

Result<pid_t> ChromeLaunch(ChromeLaunchOpts opts) {
  int64_t port = opts.Port == 0 ? kDefaultDebugPort : opts.Port;
  std::string exe = opts.ChromePath;
  if (exe.empty()) {
    auto found = findChrome();
    if (!found) return std::unexpected(found.error());
    exe = std::move(*found);
  }
  std::vector<std::string> args = chromeArgs(opts);

  std::string path = exe;
  if (exe.find('/') == std::string::npos) {
    path = lookPath(exe);
    if (path.empty()) {
      return fail(fmt::format("chrome: arrancar proceso: exec: {}: executable file not found in $PATH", quote(exe)));
    }
  }
  auto pid = spawnBrowser(path, args);
  if (!pid) return fail("chrome: arrancar proceso: ", pid.error());

  for (const auto& a : opts.ExtraArgs) {
    if (a == kBindAllSwitch) return *pid;
  }
  const bool windows = path.ends_with(".exe");
  if (auto ready = waitCDPReady("localhost", port, kLaunchReadyTimeout, windows ? 0 : *pid); !ready) {
    // The browser with its helpers, while it is still ours: one that has
    // ended was reaped, and its pid may belong to anyone now.
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == 0) {
      for (pid_t p : processTree(*pid)) ::kill(p, SIGKILL);
    }
    return std::unexpected(ready.error());
  }
  return *pid;
}

}  // namespace brovik
