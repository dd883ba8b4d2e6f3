// click, type, press, hover and select.

#include "brovik/cli.h"
#include "functions/page/input.h"
#include "functions/support/duration.h"

namespace brovik {

namespace {

// click and hover: one element named by a selector, one action on it once
// the element is actionable (--timeout); click also answers dialogs.
using ElementAction = Status (*)(CDPConn*, std::string_view selector, std::chrono::nanoseconds timeout);

int onElement(Ctx& ctx, Args args, const char* word, ElementAction action, bool answersDialogs) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS (obligatorio)");
  auto* timeout = ctx.addActionTimeout(fs);
  if (answersDialogs) ctx.addDialogFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (selector->empty()) return ctx.fail("--selector obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = action(c, *selector, secondsToDuration(*timeout)); !r) {
    return ctx.fail("{}: {}", word, r.error().message());
  }
  return 0;
}

}  // namespace

int cmdClick(Ctx& ctx, Args args) {
  return onElement(
      ctx, args, "click",
      [](CDPConn* c, std::string_view selector, std::chrono::nanoseconds timeout) {
        return CdpClick(c, selector, ClickOpts{timeout});
      },
      true);
}

int cmdType(Ctx& ctx, Args args) {
  FlagSet fs("type");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a escribir (obligatorio)");
  ctx.addDialogFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpTypeText(c, *text); !r) return ctx.fail("type: {}", r.error().message());
  return 0;
}

int cmdPress(Ctx& ctx, Args args) {
  FlagSet fs("press");
  auto conn = ctx.addConnFlags(fs);
  auto* key =
      fs.String("key", "", "tecla (Enter, Tab, F1, a...) con modificadores opcionales (Control+a) (obligatorio)");
  ctx.addDialogFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (key->empty()) return ctx.fail("--key obligatorio");
  auto combo = parseKeyCombo(*key);
  if (!combo) return ctx.fail("press: {}", combo.error().message());
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpPressKey(c, *combo); !r) return ctx.fail("press: {}", r.error().message());
  return 0;
}

int cmdHover(Ctx& ctx, Args args) { return onElement(ctx, args, "hover", CdpHover, false); }

int cmdSelect(Ctx& ctx, Args args) {
  FlagSet fs("select");
  auto conn = ctx.addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS del <select> (obligatorio)");
  auto* value = fs.String("value", "", "valor de la opcion a elegir (obligatorio)");
  auto* timeout = ctx.addActionTimeout(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (selector->empty()) return ctx.fail("--selector obligatorio");
  if (!fs.isSet("value")) return ctx.fail("--value obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpSelectOption(c, *selector, *value, secondsToDuration(*timeout)); !r) {
    return ctx.fail("select: {}", r.error().message());
  }
  return 0;
}

}  // namespace brovik
