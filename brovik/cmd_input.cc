// click and type.

#include "brovik/cli.h"
#include "functions/browser/cdp_click.h"

namespace brovik {

int cmdClick(Ctx& ctx, Args args) {
  FlagSet fs("click");
  auto conn = ctx.addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS (obligatorio)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (selector->empty()) return ctx.fail("--selector obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpClick(c, *selector); !r) return ctx.fail("click: {}", r.error().message());
  return 0;
}

int cmdType(Ctx& ctx, Args args) {
  FlagSet fs("type");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a escribir (obligatorio)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpTypeText(c, *text); !r) return ctx.fail("type: {}", r.error().message());
  return 0;
}

}  // namespace brovik
