// click, type, press, hover, select, scroll, focus and blur.

#include <limits>

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/input.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

namespace {

// hover: one element named by a selector or a ref, one action on it
// once the element is actionable (--timeout); answersDialogs adds
// --dialog.
using ElementAction = Status (*)(CDPConn*, const ElementTarget& element, std::chrono::nanoseconds timeout);

int onElement(Ctx& ctx, Args args, const char* word, ElementAction action, bool answersDialogs) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs);
  auto* timeout = ctx.addActionTimeout(fs);
  if (answersDialogs) ctx.addDialogFlag(fs);
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = ctx.settled(c, [&] { return action(c, element.target, secondsToDuration(*timeout)); }); !r) {
    return ctx.fail("{}: {}", word, r.error().message());
  }
  return 0;
}

// Defines the flags of the element type and press focus first:
// --selector, --ref, the query flags and --timeout.
struct FocusFlags {
  ElementFlags element;
  int64_t* timeout;
};

FocusFlags addFocusFlags(Ctx& ctx, FlagSet& fs) {
  FocusFlags f;
  f.element.selector = fs.String("selector", "", "selector CSS del elemento a enfocar antes");
  f.element.ref = ctx.addRefFlag(fs);
  f.element.query = addQueryFlags(fs);
  f.timeout = ctx.addActionTimeout(fs);
  ctx.addFrameFlag();
  return f;
}

// Focuses the element the flags name, if any; false after reporting why
// it could not be.
bool focusFirst(Ctx& ctx, CDPConn* c, const char* word, const ElementTarget& element, const FocusFlags& f) {
  // Naming no element is a success: the keys then go to whatever already has the focus in the
  // page.
  if (element.empty()) return true;
  if (auto r = CdpFocus(c, element, secondsToDuration(*f.timeout)); !r) {
    // The error is reported here and its status dropped, so callers just return 1 and must not
    // report it again.
    ctx.fail("{}: {}", word, r.error().message());
    return false;
  }
  return true;
}

}  // namespace

int cmdClick(Ctx& ctx, Args args) {
  FlagSet fs("click");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs);
  auto* timeout = ctx.addActionTimeout(fs);
  ctx.addDialogFlag(fs);
  auto* button = fs.String("button", "left", "boton: left, right o middle");
  auto* count = fs.Int("count", 1, "clicks seguidos (2 = doble click)", 1, 100);
  auto* position = fs.String("position", "",
                             "punto X,Y desde la esquina superior izquierda del elemento, dentro del borde (vacio = "
                             "el centro)");
  auto* modifiers = fs.String("modifiers", "", "teclas pulsadas durante el click (Control+Shift)");
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  ClickOpts opts{secondsToDuration(*timeout)};
  auto b = parseButton(*button);
  if (!b) return ctx.usageError("click: {}", b.error().message());
  opts.button = *b;
  opts.count = static_cast<int>(*count);
  if (!position->empty()) {
    auto p = parsePoint("position", *position);
    if (!p) return ctx.usageError("click: {}", p.error().message());
    opts.position = *p;
  }
  if (!modifiers->empty()) {
    auto m = parseModifiers(*modifiers);
    if (!m) return ctx.usageError("click: --modifiers: {}", m.error().message());
    opts.modifiers = std::move(*m);
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  opts.held = ctx.link(conn)->held().bits();
  if (auto r = ctx.settled(c, [&] { return CdpClick(c, element.locator(), opts); }); !r) {
    return ctx.fail("click: {}", r.error().message());
  }
  return 0;
}

int cmdType(Ctx& ctx, Args args) {
  FlagSet fs("type");
  auto conn = ctx.addConnFlags(fs);
  auto* text = fs.String("text", "", "texto a escribir (obligatorio)");
  ctx.addDialogFlag(fs);
  auto focus = addFocusFlags(ctx, fs);
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (text->empty()) return ctx.fail("--text obligatorio");
  if (int st = checkElementFlags(ctx, focus.element, false); st >= 0) return st;
  const ElementTarget& element = focus.element.target;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  bool focused = true;
  auto r = ctx.settled(c, [&]() -> Status {
    // Reported already; the page is not waited for after a failure.
    if (!(focused = focusFirst(ctx, c, "type", element, focus))) return fail("foco");
    return CdpTypeText(c, *text, ctx.link(conn)->held().bits());
  });
  if (!focused) return 1;
  if (!r) return ctx.fail("type: {}", r.error().message());
  return 0;
}

int cmdPress(Ctx& ctx, Args args) {
  FlagSet fs("press");
  auto conn = ctx.addConnFlags(fs);
  auto* key =
      fs.String("key", "", "tecla (Enter, Tab, F1, a...) con modificadores opcionales (Control+a) (obligatorio)");
  ctx.addDialogFlag(fs);
  auto focus = addFocusFlags(ctx, fs);
  auto* down = fs.String("down", "", "tecla a dejar pulsada hasta --up o el final (Shift, ControlLeft, Digit5...)");
  auto* up = fs.String("up", "", "tecla a soltar (la que --down dejo pulsada)");
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  int given = !key->empty() + !down->empty() + !up->empty();
  if (given > 1) return ctx.usageError("press: --key, --down y --up no se combinan");
  if (given == 0) return ctx.fail("--key obligatorio");
  std::optional<KeyCombo> combo;
  KeyDef held;
  if (!key->empty()) {
    auto c = parseKeyCombo(*key);
    if (!c) return ctx.fail("press: {}", c.error().message());
    combo = std::move(*c);
  } else if (const std::string& name = down->empty() ? *up : *down; !keyNamed(name, held)) {
    return ctx.usageError("press: --{}: tecla {} desconocida", down->empty() ? "up" : "down", quote(name));
  }
  if (int st = checkElementFlags(ctx, focus.element, false); st >= 0) return st;
  const ElementTarget& element = focus.element.target;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  bool focused = true;
  auto r = ctx.settled(c, [&]() -> Status {
    // Reported already; the page is not waited for after a failure.
    if (!(focused = focusFirst(ctx, c, "press", element, focus))) return fail("foco");
    HeldInput& keys = ctx.link(conn)->held();
    if (combo) return CdpPressKey(c, *combo, keys.bits());
    if (!down->empty()) return keys.keyDown(c, held);
    return keys.keyUp(c, held);
  });
  if (!focused) return 1;
  if (!r) return ctx.fail("press: {}", r.error().message());
  return 0;
}

int cmdHover(Ctx& ctx, Args args) { return onElement(ctx, args, "hover", CdpHover, false); }

int cmdSelect(Ctx& ctx, Args args) {
  FlagSet fs("select");
  auto conn = ctx.addConnFlags(fs);
  // --label names an option here: the element's label goes by --field-label.
  auto element = addElementFlags(ctx, fs, "selector CSS del <select>", true, QueryFlagNames{"field-label"});
  stringList values, labels;
  fs.Var(&values, "value", "valor de la opcion a elegir (obligatorio; repetible en un select multiple)");
  auto* timeout = ctx.addActionTimeout(fs);
  fs.Var(&labels, "label", "etiqueta (texto) de la opcion a elegir (repetible; se combina con --value e --index)");
  auto* index = fs.Int("index", 0, "posicion de la opcion a elegir desde 0 (se combina con --value y --label)", 0,
                       std::numeric_limits<int32_t>::max());
  ctx.addSettleFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element); st >= 0) return st;
  if (!fs.isSet("value") && !fs.isSet("label") && !fs.isSet("index")) return ctx.fail("--value obligatorio");
  // The kinds mix: each names one option (a <select multiple> gets them all).
  SelectChoice choice;
  for (const auto& v : values.items) choice.options.push_back({SelectChoice::By::value, v, 0});
  for (const auto& l : labels.items) choice.options.push_back({SelectChoice::By::label, l, 0});
  if (fs.isSet("index")) choice.options.push_back({SelectChoice::By::index, {}, *index});
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = ctx.settled(c, [&] { return CdpSelectOption(c, element.locator(), choice, secondsToDuration(*timeout)); });
      !r) {
    return ctx.fail("select: {}", r.error().message());
  }
  return 0;
}

int cmdScroll(Ctx& ctx, Args args) {
  FlagSet fs("scroll");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS: el elemento a la vista, o su propia caja con --by o --to", false);
  auto* by = fs.String("by", "", "desplazamiento DX,DY en pixeles CSS");
  auto* to = fs.String("to", "", "top o bottom");
  auto* timeout = ctx.addActionTimeout(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element, false); st >= 0) return st;
  ScrollOpts opts;
  opts.timeout = secondsToDuration(*timeout);
  if (!by->empty() && !to->empty()) return ctx.usageError("scroll: --by y --to no se combinan");
  if (!by->empty()) {
    auto p = parsePoint("by", *by, kMaxScroll);
    if (!p) return ctx.usageError("scroll: {}", p.error().message());
    opts.by = *p;
  }
  if (!to->empty()) {
    if (*to != "top" && *to != "bottom") return ctx.usageError("scroll: --to debe ser top o bottom (no {})", quote(*to));
    opts.to = *to;
  }
  if (element.target.empty() && by->empty() && to->empty()) {
    return ctx.usageError("scroll: --selector, --by o --to");
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  std::optional<Locator> loc;
  if (!element.target.empty()) loc = element.locator();
  if (auto r = CdpScroll(c, loc ? &*loc : nullptr, opts); !r) return ctx.fail("scroll: {}", r.error().message());
  return 0;
}

int cmdFocus(Ctx& ctx, Args args) { return onElement(ctx, args, "focus", CdpFocus, false); }

int cmdBlur(Ctx& ctx, Args args) {
  FlagSet fs("blur");
  auto conn = ctx.addConnFlags(fs);
  auto element = addElementFlags(ctx, fs, "selector CSS: quitar el foco solo si lo tiene este elemento o algo dentro");
  auto* timeout = ctx.addActionTimeout(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, element, false); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto r = CdpBlur(c, element.target, secondsToDuration(*timeout)); !r) return ctx.fail("blur: {}", r.error().message());
  return 0;
}

}  // namespace brovik
