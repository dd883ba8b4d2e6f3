// drag: one element dragged onto another.

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/drag.h"
#include "functions/support/duration.h"

namespace brovik {

// Drags one element onto another, with both ends given by selector or ref. The source goes through
// the shared element flags and the destination through its own --to- flags. Both, and the optional
// drop point, are settled before connecting, so a malformed call never touches the page.
int cmdDrag(Ctx& ctx, Args args) {
  FlagSet fs("drag");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS del elemento a arrastrar");
  auto* toSelector = fs.String("to-selector", "", "selector CSS del elemento donde soltar (obligatorio salvo con --to-ref)");
  auto* toRef = fs.String("to-ref", "", "ref del elemento donde soltar, como la imprime snapshot (en lugar de --to-selector)");
  auto* toPosition =
      fs.String("to-position", "", "punto X,Y desde la esquina superior izquierda del destino, dentro de su borde (vacio = el centro)");
  auto* timeout = ctx.addActionTimeout(fs);
  ctx.addDialogFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  ElementTarget to;
  // As with the parse, a result of 0 or more is a final exit status, and a negative one means go
  // on. The "to-" prefix ties this check to the destination's flags.
  if (int st = ctx.element(*toSelector, *toRef, true, to, "to-"); st >= 0) return st;
  DragOpts opts{secondsToDuration(*timeout)};
  // Without the flag opts.position stays unset, which stands for the centre of the destination.
  if (!toPosition->empty()) {
    auto p = parsePoint("to-position", *toPosition);
    if (!p) return ctx.usageError("drag: {}", p.error().message());
    opts.position = *p;
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpDrag(c, ctx.link(conn)->held(), element.locator(), locate(to), opts); !r) {
    return ctx.fail("drag: {}", r.error().message());
  }
  return 0;
}

}  // namespace brovik
