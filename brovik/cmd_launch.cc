// launch.

#include "brovik/cli.h"

namespace brovik {

void cmdLaunch(Args args) {
  FlagSet fs("launch");
  auto* port = fs.Int("port", 9222, "puerto remote-debugging");
  auto* userDataDir = fs.String("user-data-dir", "", "directorio de profile (default /tmp/chrome-cdp-profile)");
  auto* headless = fs.Bool("headless", false, "modo headless (--headless=new)");
  auto* chromePath = fs.String("chrome-path", "", "ruta a chrome.exe (auto si vacio)");
  auto* bindAddress =
      fs.String("bind-address", "", "valor para --remote-debugging-address (ej. 0.0.0.0 para WSL\u2192Windows)");
  stringList extraArgs;
  fs.Var(&extraArgs, "extra-arg", "flag adicional pasado tal cual a chrome (repetible)");
  parseFlags(fs, args);
  (void)port, (void)userDataDir, (void)headless, (void)chromePath, (void)bindAddress;
  dieF("launch: no implementado todavia");
}

}  // namespace brovik
