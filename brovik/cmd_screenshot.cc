// screenshot.

#include "brovik/cli.h"
#include "functions/browser/cdp_screenshot.h"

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
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  CdpScreenshotOpts opts;
  opts.FullPage = *fullPage;
  opts.Quality = *quality;
  opts.Format = *format;
  if (auto st = CdpScreenshot(c, *outPath, std::move(opts)); !st) {
    dieF("screenshot: {}", st.error().message());
  }
  out(*outPath);
  out("\n");
}

}  // namespace brovik
