// click and type.

#include "brovik/cli.h"
#include "functions/browser/cdp_click.h"

namespace brovik {

void cmdClick(Args args) {
  FlagSet fs("click");
  auto conn = addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS (obligatorio)");
  parseFlags(fs, args);
  if (selector->empty()) dieF("--selector obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  if (auto r = CdpClick(c, *selector); !r) dieF("click: {}", r.error().message());
}

void cmdType(Args args) {
  FlagSet fs("type");
  auto conn = addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a escribir (obligatorio)");
  parseFlags(fs, args);
  if (text->empty()) dieF("--text obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  if (auto r = CdpTypeText(c, *text); !r) dieF("type: {}", r.error().message());
}

}  // namespace brovik
