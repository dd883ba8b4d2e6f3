// Downloads: the browser saves into a directory of brovik's own, and the
// finished file is renamed into place.

#include "functions/page/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "functions/page/navigate.h"
#include "functions/support/cancel.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

std::string safeFileName(std::string_view suggested) {
  size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    name += c;
  }
  size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  constexpr size_t kMax = 200;
  if (name.size() > kMax) {
    size_t dot = name.rfind('.');
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    size_t cut = kMax - ext.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) cut--;
    name = name.substr(0, cut) + ext;
  }
  return name.empty() ? "download" : name;
}

std::string numberedFileName(std::string_view name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

namespace {

// What the browser reported of the downloads it began.
struct Downloads {
  std::mutex mu;
  std::string guid;       // the first download's, once it began
  std::string suggested;  // its suggested file name
  std::string state;      // its last state: inProgress, completed, canceled
  std::string unreachable;  // the address of an error page the page went to instead
};

// Removes a directory of brovik's own and the files in it.
void removeDir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      (void)unlink((dir + "/" + std::string(n)).c_str());
    }
    closedir(d);
  }
  (void)rmdir(dir.c_str());
}

}  // namespace

Result<std::string> CdpDownload(CDPConn* conn, const Locator& loc, const DownloadOpts& opts) {
  if (!conn) return fail("cdp download: conexion nula");
  const auto deadline = saturatingAdd(Clock::now(), opts.timeout);
  char real[PATH_MAX];
  if (!realpath(opts.outDir.c_str(), real)) return fail("cdp download: ", errnoError(opts.outDir, errno));
  std::string tmpl = std::string(real) + "/.brovik-download-XXXXXX";
  if (!mkdtemp(tmpl.data())) return fail("cdp download: ", errnoError("mkdir " + tmpl, errno));
  const std::string dir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { removeDir(dir); }
  } cleanup{dir};

  auto seen = std::make_shared<Downloads>();
  auto began = conn->OnEvent("Browser.downloadWillBegin", [seen](std::string_view, const JsonValue* p) {
    std::lock_guard lk(seen->mu);
    if (!seen->guid.empty()) return;
    seen->guid = std::string(jsonStr(p, "guid"));
    seen->suggested = std::string(jsonStr(p, "suggestedFilename"));
    seen->state = "inProgress";
  });
  auto progress = conn->OnEvent("Browser.downloadProgress", [seen](std::string_view, const JsonValue* p) {
    std::lock_guard lk(seen->mu);
    if (jsonStr(p, "guid") != seen->guid) return;
    seen->state = std::string(jsonStr(p, "state"));
  });
  // A click whose navigation the server answered with an error (a 500
  // with an attachment) shows the browser's error page and starts no
  // download.
  auto navigated = conn->OnEvent("Page.frameNavigated", [seen](std::string_view, const JsonValue* p) {
    const JsonValue* f = jsonObj(p, "frame");
    if (!f || !jsonStr(f, "parentId").empty()) return;
    std::lock_guard lk(seen->mu);
    if (seen->guid.empty()) seen->unreachable = std::string(jsonStr(f, "unreachableUrl"));
  });
  JsonValue allow = JsonValue::object({
      {"behavior", JsonValue::string("allowAndName")},
      {"downloadPath", JsonValue::string(dir)},
      {"eventsEnabled", JsonValue::boolean(true)},
  });
  struct Restore {
    CDPConn* conn;
    std::function<void()> a, b, c;
    bool set = false;
    ~Restore() {
      a();
      b();
      c();
      if (!set || conn->connectionLost()) return;
      JsonValue back = JsonValue::object({{"behavior", JsonValue::string("default")}});
      (void)conn->sendCDP("Browser.setDownloadBehavior", &back, Clock::now() + kAttemptGrace);
    }
  } restore{conn, began, progress, navigated};
  if (auto r = conn->sendCDP("Browser.setDownloadBehavior", &allow, saturatingAdd(deadline, kAttemptGrace)); !r) {
    return fail("cdp download: Browser.setDownloadBehavior: ", r.error());
  }
  restore.set = true;
  // The session posts it first; posted again, it costs nothing.
  (void)conn->post("Page.enable");

  ClickOpts click = opts.click;
  click.timeout = opts.timeout;
  {
    PageWorld world(conn);
    if (auto st = clickElement(world, loc, click); !st) return fail("cdp download: ", st.error());
  }

  std::string guid, suggested, state, unreachable;
  // The browser's download events are read here until it has ended. A
  // download cut off by the network, or answered with an error, ends
  // canceled (the browser tries a cut one again a few times first); one
  // whose server stops sending without closing stays under way.
  conn->waitEvents(deadline, [&] {
    std::lock_guard lk(seen->mu);
    return seen->state == "completed" || seen->state == "canceled" || !seen->unreachable.empty() ||
           conn->sessionGone() || cancelRequested();
  });
  {
    std::unique_lock lk(seen->mu);
    guid = seen->guid;
    suggested = seen->suggested;
    state = seen->state;
    unreachable = seen->unreachable;
  }
  if (conn->connectionLost()) return fail("cdp download: conexion perdida");
  // Begun and not ended (under way, or no progress told yet): the
  // browser is told to give it up, so that it writes nothing more into
  // the directory about to be removed, and its end read while the page's
  // session still brings the events.
  const bool unfinished = !guid.empty() && state != "completed" && state != "canceled";
  if (unfinished) {
    JsonValue which = JsonValue::object({{"guid", JsonValue::string(guid)}});
    if (conn->sessionGone()) {
      (void)conn->sendRootCDP("Browser.cancelDownload", &which, Clock::now() + kAttemptGrace);
    } else if (conn->sendCDP("Browser.cancelDownload", &which, Clock::now() + kAttemptGrace)) {
      conn->waitEvents(Clock::now() + kAttemptGrace, [&] {
        std::lock_guard lk(seen->mu);
        return seen->state == "completed" || seen->state == "canceled";
      });
    }
  }
  // The page's session brought the download's events: with it gone, so
  // is the rest of them.
  if (state != "completed" && state != "canceled" && conn->sessionGone()) {
    return fail(fmt::format("cdp download: {}", kPageClosed));
  }
  if (cancelRequested() && state != "completed") return fail(fmt::format("cdp download: {}", kCancelled));
  if (guid.empty() && !unreachable.empty()) return fail(fmt::format("cdp download: error cargando {}", quote(unreachable)));
  if (guid.empty()) return fail(fmt::format("cdp download: ninguna descarga empezo despues de {}", durationText(opts.timeout)));
  if (unfinished) {
    return fail(fmt::format("cdp download: la descarga de {} no termino despues de {}", quote(suggested),
                            durationText(opts.timeout)));
  }
  if (state != "completed") return fail(fmt::format("cdp download: la descarga de {} fallo: {}", quote(suggested), state));

  const std::string from = dir + "/" + guid;
  const std::string name = safeFileName(suggested);
  for (int n = 0;; n++) {
    std::string to = std::string(real) + "/" + (n == 0 ? name : numberedFileName(name, n));
    if (opts.overwrite) {
      if (::rename(from.c_str(), to.c_str()) != 0) return fail("cdp download: ", errnoError("rename " + to, errno));
      return to;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return fail("cdp download: ", errnoError("rename " + to, errno));
    if (n >= 1000) return fail(fmt::format("cdp download: ya existen {} y 1000 mas", quote(to)));
  }
}

}  // namespace brovik
