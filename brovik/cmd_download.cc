// download: the file a click starts, saved whole under its own name.

#include <sys/stat.h>

#include <limits>

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/download.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

// Clicks an element and saves the download that the click starts, then prints the resulting path
// on standard output. Flags and the target directory are checked first, so a wrong call ends
// without connecting. CdpDownload then does the work under one time limit.
int cmdDownload(Ctx& ctx, Args args) {
  FlagSet fs("download");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS del elemento cuyo click empieza la descarga");
  auto* outDir = fs.String("out-dir", ".", "directorio donde queda el archivo (debe existir)");
  auto* timeout = fs.Int("timeout", 30, "segundos para el elemento, el click y la descarga entera", 1,
                         std::numeric_limits<int64_t>::max());
  auto* overwrite = fs.Bool("overwrite", false, "reemplazar un archivo del mismo nombre (si no, \"nombre (1).ext\")");
  ctx.addDialogFlag(fs);
  // Gets the pointer, not a number: the flag's value is only settled by the parse below.
  ctx.dialogLimit(timeout);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted; a missing path and a plain
  // file get the same usage error.
  if (::stat(outDir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return ctx.usageError("download: --out-dir: {} no es un directorio", quote(*outDir));
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  DownloadOpts opts;
  opts.outDir = *outDir;
  opts.timeout = secondsToDuration(*timeout);
  opts.overwrite = *overwrite;
  // The click carries the link's held state, which outlives a single command when several share
  // the link.
  opts.click.held = ctx.link(conn)->held().bits();
  auto path = CdpDownload(c, element.locator(), opts);
  if (!path) return ctx.fail("download: {}", path.error().message());
  ctx.out(*path + "\n");
  return 0;
}

}  // namespace brovik
