// find-by-text and click-text.

#include "brovik/cli.h"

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
  (void)conn, (void)tag, (void)exact, (void)cs;
  dieF("find-by-text: no implementado todavia");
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
  (void)conn, (void)tag, (void)exact, (void)cs;
  dieF("click-text: no implementado todavia");
}

}  // namespace brovik
