// find-by-text and click-text.

#include <cstdio>

#include "brovik/cli.h"
#include "functions/browser/cdp_find_by_text.h"

namespace brovik {

void cmdFindByText(Args args) {
  FlagSet fs("find-by-text");
  auto conn = addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a localizar (obligatorio)");
  auto* tag = fs.String("tag", "", "filtrar por tag (button, a, ...)");
  auto* exact = fs.Bool("exact", false, "match exacto vs substring");
  auto* cs = fs.Bool("case-sensitive", false, "comparacion case-sensitive");
  parseFlags(fs, args);
  if (text->empty()) dieF("--text obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  auto sel = CdpFindByText(c, *text, FindByTextOpts{*tag, *exact, *cs});
  if (!sel) dieF("find-by-text: {}", sel.error().message());
  if (sel->empty()) {
    std::fputs("no encontrado\n", stderr);
    exitNow(2);
  }
  out(*sel);
  out("\n");
}

void cmdClickText(Args args) {
  FlagSet fs("click-text");
  auto conn = addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a clickar (obligatorio)");
  auto* tag = fs.String("tag", "", "filtrar por tag");
  auto* exact = fs.Bool("exact", false, "match exacto");
  auto* cs = fs.Bool("case-sensitive", false, "case-sensitive");
  parseFlags(fs, args);
  if (text->empty()) dieF("--text obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  if (auto r = CdpClickText(c, *text, FindByTextOpts{*tag, *exact, *cs}); !r) {
    dieF("click-text: {}", r.error().message());
  }
}

}  // namespace brovik
