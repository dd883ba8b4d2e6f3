// snapshot.

#include <limits>

#include "brovik/cli.h"
#include "functions/page/snapshot.h"

namespace brovik {

// Reads an outline of the page, or of one element's subtree, and prints it as text or JSON. The
// selector and the interactive filter go into the reading; depth and the character limit are
// applied when the outline is written out.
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
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (*format != "text" && *format != "json") {
    return ctx.usageError("--format debe ser text o json");
  }
  // Only a limit above 0 clashes with JSON, so an explicit --max-chars 0 is accepted.
  if (*format == "json" && *maxChars > 0) return ctx.usageError("--max-chars es solo para --format text");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  SnapshotOpts opts;
  opts.outline.interactive = *interactive;
  opts.selector = *selector;
  auto outline = CdpSnapshot(c, opts);
  if (!outline) return ctx.fail("snapshot: {}", outline.error().message());
  // outlineJson takes no character limit, which is why the flag pair was refused above.
  ctx.out(*format == "json" ? outlineJson(*outline, *depth) : outlineText(*outline, *depth, *maxChars));
  return 0;
}

}  // namespace brovik
