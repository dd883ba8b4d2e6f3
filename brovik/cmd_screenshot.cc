// screenshot.

#include "brovik/cli.h"

namespace brovik {

void cmdScreenshot(Args args) {
  FlagSet fs("screenshot");
  auto conn = addConnFlags(fs);
  auto* outPath = fs.String("out", "", "archivo destino (.png o .jpg). Obligatorio.");
  auto* fullPage = fs.Bool("full-page", false, "capturar pagina completa");
  auto* format = fs.String("format", "png", "formato: png|jpeg");
  auto* quality = fs.Int("quality", 80, "calidad JPEG 1-100");
  parseFlags(fs, args);
  if (outPath->empty()) dieF("--out obligatorio");
  (void)conn, (void)fullPage, (void)format, (void)quality;
  dieF("screenshot: no implementado todavia");
}

}  // namespace brovik
