// launch, and close-session for a browser launched on a grid.

#include "brovik/cli.h"
#include "functions/page/navigate.h"
#include "functions/transport/chrome_launch.h"
#include "functions/transport/webdriver.h"

namespace brovik {

// Starts and ends browsers: a non-empty --grid creates a session on a Selenium Grid, otherwise a
// local Chrome is started. The grid branch returns before the local options are built, so port,
// profile and executable are not used there. The session id it prints is what cmdCloseSession
// needs, with the same grid address, to delete the session. A step that fails goes through
// ctx.fail, so the result line is printed only once the browser or session exists.
int cmdLaunch(Ctx& ctx, Args args) {
  FlagSet fs("launch");
  auto* port = fs.Int("port", 9222, "puerto remote-debugging", 0, 65535);
  auto* userDataDir = fs.String("user-data-dir", "", "directorio de profile (default /tmp/chrome-cdp-profile)");
  auto* headless = fs.Bool("headless", false, "modo headless (--headless=new)");
  auto* chromePath = fs.String("chrome-path", "", "ruta a chrome.exe (auto si vacio)");
  auto* bindAddress =
      fs.String("bind-address", "", "valor para --remote-debugging-address (ej. 0.0.0.0 para WSL\u2192Windows)");
  stringList extraArgs;
  fs.Var(&extraArgs, "extra-arg", "flag adicional pasado tal cual a chrome (repetible)");
  auto* grid =
      fs.String("grid", "", "URL http:// de un Selenium Grid: crea alli la sesion e imprime \"session=ID ws=URL\"");
  auto* gridTimeout = fs.Int("grid-timeout", kGridNewSessionTimeout.count(), "limite de espera de --grid en segundos");
  // A negative status means go on; zero or more is the exit status to return at once. The flag
  // pointers are read only after this line, when they hold the parsed values.
  if (int st = ctx.parse(fs, args); st >= 0) return st;

  // On a grid the node starts the browser: the local port, profile and
  // executable do not apply.
  if (!grid->empty()) {
    // The flag is declared without a range, so zero and negative limits are refused here. Without
    // --grid the value is not looked at.
    if (*gridTimeout <= 0) return ctx.fail("launch: --grid-timeout debe ser mayor que 0");
    auto address = parseGridAddress(*grid);
    if (!address) return ctx.fail("launch: {}", address.error().message());
    GridSessionOpts gopts;
    gopts.Headless = *headless;
    gopts.ExtraArgs = extraArgs.items;
    auto session = gridNewSession(*address, gopts, secondsToDuration(*gridTimeout));
    if (!session) return ctx.fail("launch: {}", session.error().message());
    ctx.out(fmt::format("session={} ws={}\n", session->id, session->cdp));
    return 0;
  }

  ChromeLaunchOpts opts;
  opts.Port = *port;
  opts.UserDataDir = *userDataDir;
  opts.Headless = *headless;
  opts.ChromePath = *chromePath;
  opts.ExtraArgs = extraArgs.items;
  if (!bindAddress->empty()) opts.ExtraArgs.push_back("--remote-debugging-address=" + *bindAddress);

  auto pid = ChromeLaunch(std::move(opts));
  if (!pid) return ctx.fail("launch: {}", pid.error().message());
  // --port 0 launches on the default port; report the port the browser
  // really got, so that the line can be fed to the other subcommands.
  int64_t reported = *port == 0 ? kDefaultDebugPort : *port;
  ctx.out(fmt::format("pid={} port={}\n", *pid, reported));
  return 0;
}

int cmdCloseSession(Ctx& ctx, Args args) {
  FlagSet fs("close-session");
  auto* grid = fs.String("grid", "", "URL http:// del Selenium Grid (obligatorio)");
  auto* session = fs.String("session", "", "id de la sesion, como lo imprime launch --grid (obligatorio)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (grid->empty()) return ctx.fail("--grid obligatorio");
  if (session->empty()) return ctx.fail("--session obligatorio");
  auto address = parseGridAddress(*grid);
  if (!address) return ctx.fail("close-session: {}", address.error().message());
  // Success prints nothing; the exit status 0 is the only sign of it.
  if (auto st = gridDeleteSession(*address, *session); !st) return ctx.fail("close-session: {}", st.error().message());
  return 0;
}

}  // namespace brovik
