// find-by-text and click-text.

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/find_text.h"
#include "functions/support/duration.h"

namespace brovik {

// Locates an element by its text and prints the selector found, or clicks it directly. Both
// commands need a non-empty --text and honour --frame. The search has a status of its own for no
// match, while the click reports its failures through one error path.
int cmdFindByText(Ctx& ctx, Args args) {
  FlagSet fs("find-by-text");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a localizar (obligatorio)");
  auto match = addTextMatchFlags(fs);
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  FindByTextOpts opts = match.opts();
  opts.frame = ctx.frame();
  auto sel = CdpFindByText(c, *text, opts);
  if (!sel) return ctx.fail("find-by-text: {}", sel.error().message());
  // An empty selector means the search worked but matched nothing. Status 2 lets a script tell
  // that from status 0, and standard output stays empty because the notice goes to the error
  // stream.
  if (sel->empty()) {
    ctx.err("no encontrado\n");
    return 2;
  }
  ctx.out(*sel);
  ctx.out("\n");
  return 0;
}

// Search and click are one call here, so no selector passes through the caller. The click runs as
// a callback of ctx.settled, which lets the settle flag apply around it.
int cmdClickText(Ctx& ctx, Args args) {
  FlagSet fs("click-text");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a clickar (obligatorio)");
  auto* tag = fs.String("tag", "", "filtrar por tag");
  auto* exact = fs.Bool("exact", false, "match exacto");
  auto* cs = fs.Bool("case-sensitive", false, "case-sensitive");
  auto* timeout = ctx.addActionTimeout(fs);
  ctx.addDialogFlag(fs);
  ctx.addSettleFlag(fs);
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = ctx.settled(c,
                           [&] {
                             // Positional initialisers: tag, exact, case-sensitive and frame must
                             // keep the order of the fields in FindByTextOpts.
                             return CdpClickText(c, *text, FindByTextOpts{*tag, *exact, *cs, ctx.frame()},
                                                 ClickOpts{secondsToDuration(*timeout)});
                           });
      !r) {
    return ctx.fail("click-text: {}", r.error().message());
  }
  return 0;
}

}  // namespace brovik
