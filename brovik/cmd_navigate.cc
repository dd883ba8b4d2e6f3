// navigate, wait-load and wait-element.

#include "brovik/cli.h"
#include "functions/browser/cdp_navigate.h"

namespace brovik {

void cmdNavigate(Args args) {
  FlagSet fs("navigate");
  auto conn = addConnFlags(fs);
  auto* url = fs.String("url", "", "URL destino (obligatorio)");
  auto* waitLoad = fs.Bool("wait-load", true, "esperar a que termine de cargar");
  auto* timeout = fs.Int("timeout", 30, "timeout de la navegacion y wait-load en segundos");
  parseFlags(fs, args);
  if (url->empty()) dieF("--url obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  // --timeout bounds the whole navigation: the browser's answer and the load.
  auto since = Clock::now();
  auto limit = loadTimeout(secondsToDuration(*timeout));
  if (auto st = CdpNavigate(c, *url, limit, since); !st) dieF("navigate: {}", st.error().message());
  if (*waitLoad) {
    if (auto st = CdpWaitLoad(c, limit, since); !st) dieF("wait-load: {}", st.error().message());
  }
}

void cmdWaitLoad(Args args) {
  FlagSet fs("wait-load");
  auto conn = addConnFlags(fs);
  auto* timeout = fs.Int("timeout", 30, "timeout en segundos");
  parseFlags(fs, args);
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  if (auto st = CdpWaitLoad(c, secondsToDuration(*timeout)); !st) dieF("wait-load: {}", st.error().message());
}

void cmdWaitElement(Args args) {
  FlagSet fs("wait-element");
  auto conn = addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS (obligatorio)");
  auto* timeout = fs.Int("timeout", 10, "timeout en segundos");
  parseFlags(fs, args);
  if (selector->empty()) dieF("--selector obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  if (auto st = CdpWaitElement(c, *selector, secondsToDuration(*timeout)); !st) {
    dieF("wait-element: {}", st.error().message());
  }
}

}  // namespace brovik
