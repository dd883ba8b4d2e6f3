// pdf.

#include "brovik/cli.h"
#include "functions/page/pdf.h"
#include "functions/support/quote.h"

namespace brovik {

// Prints the page to a PDF file and then writes that file's path to the output. Paper and scale
// are checked before connecting, so a bad value is a usage error that needs no browser.
int cmdPdf(Ctx& ctx, Args args) {
  FlagSet fs("pdf");
  auto conn = ctx.addConnFlags(fs);
  auto* outPath = fs.String("out", "", "archivo destino (.pdf). Obligatorio.");
  auto* landscape = fs.Bool("landscape", false, "orientacion horizontal");
  auto* background = fs.Bool("print-background", false, "imprimir fondos (colores e imagenes de fondo)");
  auto* paper = fs.String("paper", "letter", "papel: letter|legal|tabloid|a3|a4|a5");
  auto* scale = fs.Float("scale", 1, "escala de la pagina, 0.1-2");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (outPath->empty()) return ctx.fail("--out obligatorio");
  double w = 0, h = 0;
  // The sizes in w and h serve only to check the name; the name itself is what the options carry
  // on.
  if (!paperSize(*paper, w, h)) {
    return ctx.usageError("--paper debe ser letter, legal, tabloid, a3, a4 o a5 (no {})", quote(*paper));
  }
  // The negated form also refuses NaN, for which both comparisons are false. The ends 0.1 and 2
  // are accepted.
  if (!(*scale >= 0.1 && *scale <= 2)) return ctx.usageError("--scale debe estar entre 0.1 y 2 (no {})", *scale);
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  CdpPdfOpts opts;
  opts.Landscape = *landscape;
  opts.PrintBackground = *background;
  opts.Paper = *paper;
  opts.Scale = *scale;
  if (auto st = CdpPrintPdf(c, *outPath, opts); !st) return ctx.fail("pdf: {}", st.error().message());
  ctx.out(*outPath);
  ctx.out("\n");
  return 0;
}

}  // namespace brovik
