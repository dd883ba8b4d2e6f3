// click, type, press, hover and select.

#include "brovik/cli.h"
#include "functions/page/input.h"
#include "functions/support/duration.h"

namespace brovik {

namespace {

// click and hover: one element named by a selector or a ref, one action
// on it once the element is actionable (--timeout); click also answers
// dialogs.
using ElementAction = Status (*)(CDPConn*, const ElementSpec& element, std::chrono::nanoseconds timeout);

int onElement(Ctx& ctx, Args args, const char* word, ElementAction action, bool answersDialogs) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs);
  auto* selector = fs.String("selector", "", "selector CSS (obligatorio)");
  auto* timeout = ctx.addActionTimeout(fs);
  if (answersDialogs) ctx.addDialogFlag(fs);
  auto* ref = ctx.addRefFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  ElementSpec element;
  if (int st = ctx.element(*selector, *ref, true, element); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = action(c, element, secondsToDuration(*timeout)); !r) {
    return ctx.fail("{}: {}", word, r.error().message());
  }
  return 0;
}

// Defines the flags of the element type and press focus first:
// --selector, --ref and --timeout.
struct FocusFlags {
  std::string* selector;
  std::string* ref;
  int64_t* timeout;
};

FocusFlags addFocusFlags(Ctx& ctx, FlagSet& fs) {
  FocusFlags f;
  f.selector = fs.String("selector", "", "selector CSS del elemento a enfocar antes");
  f.ref = ctx.addRefFlag(fs);
  f.timeout = ctx.addActionTimeout(fs);
  return f;
}

// Focuses the element the flags name, if any; false after reporting why
// it could not be.
bool focusFirst(Ctx& ctx, CDPConn* c, const char* word, const ElementSpec& element, const FocusFlags& f) {
  if (element.empty()) return true;
  if (auto r = CdpFocus(c, element, secondsToDuration(*f.timeout)); !r) {
    ctx.fail("{}: {}", word, r.error().message());
    return false;
  }
  return true;
}

}  // namespace

int cmdClick(Ctx& ctx, Args args) {
  return onElement(
      ctx, args, "click",
      [](CDPConn* c, const ElementSpec& element, std::chrono::nanoseconds timeout) {
        return CdpClick(c, element, ClickOpts{timeout});
      },
      true);
}

int cmdType(Ctx& ctx, Args args) {
  FlagSet fs("type");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a escribir (obligatorio)");
  ctx.addDialogFlag(fs);
  auto focus = addFocusFlags(ctx, fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  ElementSpec element;
  if (int st = ctx.element(*focus.selector, *focus.ref, false, element); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (!focusFirst(ctx, c, "type", element, focus)) return 1;
  if (auto r = CdpTypeText(c, *text); !r) return ctx.fail("type: {}", r.error().message());
  return 0;
}

int cmdPress(Ctx& ctx, Args args) {
  FlagSet fs("press");
  auto conn = ctx.addConnFlags(fs);
  auto* key =
      fs.String("key", "", "tecla (Enter, Tab, F1, a...) con modificadores opcionales (Control+a) (obligatorio)");
  ctx.addDialogFlag(fs);
  auto focus = addFocusFlags(ctx, fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (key->empty()) return ctx.fail("--key obligatorio");
  auto combo = parseKeyCombo(*key);
  if (!combo) return ctx.fail("press: {}", combo.error().message());
  ElementSpec element;
  if (int st = ctx.element(*focus.selector, *focus.ref, false, element); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (!focusFirst(ctx, c, "press", element, focus)) return 1;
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
  auto* ref = ctx.addRefFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  ElementSpec element;
  if (int st = ctx.element(*selector, *ref, true, element); st >= 0) return st;
  if (!fs.isSet("value")) return ctx.fail("--value obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpSelectOption(c, element, *value, secondsToDuration(*timeout)); !r) {
    return ctx.fail("select: {}", r.error().message());
  }
  return 0;
}

}  // namespace brovik
