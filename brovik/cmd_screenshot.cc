// screenshot.

#include "brovik/element_flags.h"
#include "brovik/cli.h"
#include "functions/page/screenshot.h"
#include "functions/support/duration.h"

namespace brovik {

int cmdScreenshot(Ctx& ctx, Args args) {
  FlagSet fs("screenshot");
  auto conn = ctx.addConnFlags(fs);
  auto* outPath = fs.String("out", "", "archivo destino (.png o .jpg). Obligatorio.");
  auto* fullPage = fs.Bool("full-page", false, "capturar pagina completa");
  auto* format = fs.String("format", "png", "formato: png|jpeg");
  auto* quality = fs.Int("quality", 80, "calidad JPEG 1-100");
  auto* selector = fs.String("selector", "", "capturar solo el elemento de este selector CSS");
  auto* width = fs.Int("width", 0, "ancho del viewport en pixeles CSS para esta captura (con --height)");
  auto* height = fs.Int("height", 0, "alto del viewport en pixeles CSS para esta captura (con --width)");
  auto* timeout = ctx.addActionTimeout(fs);
  ElementFlags flags;
  flags.selector = selector;
  flags.ref = ctx.addRefFlag(fs);
  flags.query = addQueryFlags(fs);
  auto* annotate = fs.Bool("annotate", false, "rotular cada elemento con ref (las de snapshot) en la imagen");
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (outPath->empty()) return ctx.fail("--out obligatorio");
  if (fs.isSet("width") != fs.isSet("height")) return ctx.usageError("--width y --height van juntos");
  if (fs.isSet("width") && (*width <= 0 || *height <= 0)) {
    return ctx.usageError("--width y --height deben ser enteros positivos");
  }
  if (!selector->empty() && *fullPage) return ctx.usageError("--selector y --full-page no se combinan");
  if (int st = checkElementFlags(ctx, flags, false); st >= 0) return st;
  const ElementTarget& element = flags.target;
  if (element.ref && *fullPage) return ctx.usageError("--ref y --full-page no se combinan");
  if (element.query && *fullPage) return ctx.usageError("--full-page no se combina con un elemento");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  CdpScreenshotOpts opts;
  opts.FullPage = *fullPage;
  opts.Quality = *quality;
  opts.Format = *format;
  opts.Selector = std::move(element);
  opts.Width = *width;
  opts.Height = *height;
  opts.Timeout = secondsToDuration(*timeout);
  opts.Annotate = *annotate;
  Status shot = CdpScreenshot(c, *outPath, std::move(opts));
  // A capture of its own size leaves the page at its natural size: the
  // size the settings asked for comes back.
  Status restored = fs.isSet("width") ? ctx.link(conn)->restoreMetrics() : Status{};
  if (!shot) return ctx.fail("screenshot: {}", shot.error().message());
  if (!restored) return ctx.fail("screenshot: {}", restored.error().message());
  ctx.out(*outPath);
  ctx.out("\n");
  return 0;
}

}  // namespace brovik
