// launch.

#include "brovik/cli.h"
#include "functions/browser/chrome_launch.h"

namespace brovik {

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
  if (int st = ctx.parse(fs, args); st >= 0) return st;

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

}  // namespace brovik
