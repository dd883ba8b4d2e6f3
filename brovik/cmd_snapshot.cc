// snapshot.

#include <limits>

#include "brovik/cli.h"
#include "functions/page/snapshot.h"
#include "functions/support/file.h"
#include "functions/support/line_diff.h"

namespace brovik {

int cmdSnapshot(Ctx& ctx, Args args) {
  FlagSet fs("snapshot");
  auto conn = ctx.addConnFlags(fs);
  auto* selector = fs.String("selector", "", "solo el subarbol del elemento de este selector CSS");
  auto* interactive = fs.Bool("interactive", false, "solo lo accionable (enlaces, botones, campos...)");
  auto* depth = fs.Int("depth", 0, "niveles de anidamiento como maximo (0 = todos)", 0,
                       std::numeric_limits<int64_t>::max());
  auto* maxChars = fs.Int("max-chars", 0, "caracteres como maximo del texto (0 = sin limite)", 0,
                          std::numeric_limits<int64_t>::max());
  auto* format = fs.String("format", "text", "formato de salida: text|json");
  auto* diff = fs.String("diff", "", "imprimir solo lo que cambio desde el esquema guardado en este archivo (diff unificado)");
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (*format != "text" && *format != "json") {
    return ctx.usageError("--format debe ser text o json");
  }
  if (*format == "json" && *maxChars > 0) return ctx.usageError("--max-chars es solo para --format text");
  if (*format == "json" && !diff->empty()) return ctx.usageError("--diff es solo para --format text");
  std::string earlier;
  if (!diff->empty()) {
    auto text = readWholeFile(*diff);
    if (!text) return ctx.usageError("snapshot: --diff: {}", text.error().message());
    earlier = std::move(*text);
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  SnapshotOpts opts;
  opts.outline.interactive = *interactive;
  opts.selector = *selector;
  opts.frame = ctx.frame();
  auto outline = CdpSnapshot(c, opts);
  if (!outline) return ctx.fail("snapshot: {}", outline.error().message());
  if (!diff->empty()) {
    ctx.out(unifiedDiff(earlier, outlineText(*outline, *depth, *maxChars), *diff, "snapshot"));
    return 0;
  }
  ctx.out(*format == "json" ? outlineJson(*outline, *depth) : outlineText(*outline, *depth, *maxChars));
  return 0;
}

}  // namespace brovik
