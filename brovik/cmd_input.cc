// click and type.

#include "brovik/cli.h"

namespace brovik {

void cmdClick(Args args) {
  FlagSet fs("click");
  auto conn = addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS (obligatorio)");
  parseFlags(fs, args);
  if (selector->empty()) dieF("--selector obligatorio");
  (void)conn;
  dieF("click: no implementado todavia");
}

void cmdType(Args args) {
  FlagSet fs("type");
  auto conn = addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a escribir (obligatorio)");
  parseFlags(fs, args);
  if (text->empty()) dieF("--text obligatorio");
  (void)conn;
  dieF("type: no implementado todavia");
}

}  // namespace brovik
