// Mouse and keyboard input on the page: clicks, hovering, choosing an
// option, typing and key presses.

#include "functions/page/input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "functions/page/input_js.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"
#include "functions/support/text_form.h"
#include "functions/support/utf8.h"

namespace brovik {
namespace {

// The MouseEvent.buttons bit of a button.
int buttonBit(std::string_view button) { return button == "left" ? 1 : button == "right" ? 2 : 4; }

// The params of one Input.dispatchMouseEvent at (x, y). A press or
// release names the button, its click count and the buttons held after
// it (`buttons`, or when it is negative, for a press the button's own
// bit).
JsonValue mouseParams(std::string_view type, double x, double y, int modifiers = 0, std::string_view button = "left",
                      int clickCount = 1, int buttons = -1) {
  JsonObject members{
      {"type", JsonValue::string(type)},
      {"x", JsonValue::number(x)},
      {"y", JsonValue::number(y)},
  };
  // A press or release carries the button and its click count. A plain move gets neither, so the
  // "none" that HeldInput::mouseMove passes with no button down is never sent.
  if (type != "mouseMoved") {
    members.push_back({"button", JsonValue::string(button)});
    members.push_back({"clickCount", JsonValue::number(clickCount)});
  } else if (buttons > 0) {
    // A move with a button held (a drag) names it.
    members.push_back({"button", JsonValue::string(button)});
  }
  if (modifiers != 0) members.push_back({"modifiers", JsonValue::number(modifiers)});
  // A negative `buttons` means the caller gave none: a press then reports its own bit (2 for
  // "right"), while a move or release leaves the member out. An explicit 0 is sent, which is how a
  // release says that nothing is held any more.
  if (buttons >= 0) {
    members.push_back({"buttons", JsonValue::number(buttons)});
  } else if (type == "mousePressed") {
    members.push_back({"buttons", JsonValue::number(buttonBit(button))});
  }
  return JsonValue::object(std::move(members));
}

// One Input.dispatchMouseEvent (see mouseParams).
Status mouseEvent(CDPConn* conn, std::string_view type, double x, double y, int modifiers = 0,
                  std::string_view button = "left", int clickCount = 1, int buttons = -1,
                  Deadline deadline = std::nullopt) {
  JsonValue params = mouseParams(type, x, y, modifiers, button, clickCount, buttons);
  auto r = conn->sendCDP("Input.dispatchMouseEvent", &params, deadline);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The short form leaves the modifiers and held buttons at their defaults, so it suits only a move
// that needs neither.
Status mouseEvent(CDPConn* conn, std::string_view type, const Placement& at) {
  return mouseEvent(conn, type, at.x, at.y);
}

// Modifier keys held down: each goes down with the bits of those held so
// far and its own, and comes up in reverse order without its own, as on
// a keyboard. Whatever is still held at the end comes up (best effort).
class HeldKeys {
 public:
  // `held`: the bits of modifiers already down before these.
  explicit HeldKeys(CDPConn* conn, int held = 0) : conn_(conn), bits_(held) {}
  // Not copyable: a copy would lift the same keys a second time from its own destructor.
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys() {
    while (!held_.empty()) (void)liftLast();
  }

  // The bits and the list change only once the keydown has succeeded, so a key that never went
  // down gets no keyup later. Control then Shift go down with Control's bit first, then with both.
  Status press(const KeyDef& k) {
    JsonValue p = keyEventParams(k, true, bits_ | modifierBit(k));
    auto r = conn_->sendCDP("Input.dispatchKeyEvent", &p);
    if (!r) return std::unexpected(r.error());
    bits_ |= modifierBit(k);
    held_.push_back(k);
    return {};
  }
  // The last key held comes up; its name in `name`.
  Status liftLast(std::string_view* name = nullptr) {
    // Needs at least one held key; callers test empty() first.
    KeyDef k = held_.back();
    // The key leaves the list before its keyup is sent. A failed send is therefore not tried
    // again, and the destructor's loop ends even on a dead connection.
    held_.pop_back();
    bits_ &= ~modifierBit(k);
    // Set before the send, so that a caller can name the key in its error message.
    if (name) *name = k.key;
    JsonValue p = keyEventParams(k, false, bits_);
    auto r = conn_->sendCDP("Input.dispatchKeyEvent", &p);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  bool empty() const { return held_.empty(); }
  int bits() const { return bits_; }

 private:
  // Not owned. It must outlive this object, whose destructor may still send on it.
  CDPConn* conn_;
  // Only the keys pressed through this object. Those given as `held` to the constructor count in
  // bits_ but get no keyup here.
  std::vector<KeyDef> held_;
  int bits_ = 0;
};

}  // namespace

// The full set of checks for a click; clickElement adds the position. CdpHover builds its own set
// without `enabled`, since a disabled element can still be hovered.
Checks clickChecks() { return Checks{.scroll = true, .stable = true, .enabled = true, .hit = true}; }

// The match is exact, case included. It matters because buttonBit takes any name other than "left"
// and "right" for the middle button.
Result<std::string> parseButton(std::string_view name) {
  if (name == "left" || name == "right" || name == "middle") return std::string(name);
  return fail(fmt::format("--button debe ser left, right o middle (no {})", quote(name)));
}

Result<std::vector<KeyDef>> parseModifiers(std::string_view text) {
  // A combination whose key is a modifier as well: "Control+Shift".
  auto combo = parseKeyCombo(text);
  if (!combo) return std::unexpected(combo.error());
  // The last key must be a modifier too: "Control+a" is refused because "a" has no modifier bit.
  if (modifierBit(combo->key) == 0) return fail(fmt::format("modificador {} desconocido", quote(combo->key.key)));
  std::vector<KeyDef> keys = combo->modifiers;
  keys.push_back(combo->key);
  return keys;
}

// Splits at the first comma and wants each half to be one whole number. "10,20.5" gives (10,
// 20.5); "10," fails on its empty half, "1,2,3" because "2,3" is not used up, and "10, 20" because
// from_chars skips no spaces.
Result<std::pair<double, double>> parsePoint(std::string_view flag, std::string_view text, double limit) {
  auto bad = [&] { return fail(fmt::format("--{} debe ser X,Y (no {})", flag, quote(text))); };
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return bad();
  double xy[2];
  std::string_view parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (int i = 0; i < 2; i++) {
    std::string_view p = parts[i];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), xy[i]);
    // The order counts: from_chars leaves xy[i] unset when it fails, so the error is tested before
    // the value is read. The finite test is needed because from_chars accepts "inf" and "nan".
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || !std::isfinite(xy[i])) return bad();
  }
  // The limit itself is allowed, on both sides of zero.
  if (std::fabs(xy[0]) > limit || std::fabs(xy[1]) > limit) {
    return fail(fmt::format("--{}: cada numero debe estar entre {:.0f} y {:.0f} (no {})", flag, -limit, limit, quote(text)));
  }
  return std::pair{xy[0], xy[1]};
}

// Builds the callback that waitActionable gets for bringing the mouse to the element. It holds
// `pointer` by reference, so the caller's variable must live as long as the callback does.
Approach approachPointer(CDPConn* conn, PointerAt& pointer) {
  return [conn, &pointer](const Placement& at) -> Status {
    if (auto r = mouseEvent(conn, "mouseMoved", at.x, at.y); !r) return fail("mousemove: ", r.error());
    // Recorded only after the move succeeded; pressAt and CdpHover compare it with the final place
    // to tell whether another move is due.
    pointer = std::pair{at.x, at.y};
    return {};
  };
}

// Modifiers go down, the mouse moves if it must, the clicks follow and the modifiers come up. On
// any early return the destructor of `keys` lifts what is still down, so a failed click does not
// leave a modifier pressed.
Status pressAt(CDPConn* conn, const Placement& at, const ClickOpts& opts, const PointerAt& pointer) {
  const double x = at.x, y = at.y;
  // `opts.held` stands for modifiers pressed elsewhere: their bits go into each event here, but no
  // keydown is sent for them.
  HeldKeys keys(conn, opts.held);
  for (const KeyDef& m : opts.modifiers) {
    if (auto r = keys.press(m); !r) return fail(fmt::format("keyDown {}: ", quote(m.key)), r.error());
  }
  // The pointer arrives first, as a user's does, then presses and
  // releases; one already there moves again only to carry the modifiers.
  // Each event waits for its answer before the next goes: a dialog that
  // an event opens is then told after that event's step, and no later
  // event reaches the page behind it.
  if (pointer != std::pair{x, y} || keys.bits() != 0) {
    if (auto r = mouseEvent(conn, "mouseMoved", x, y, keys.bits()); !r) return fail("mousemove: ", r.error());
  }
  // The click count rises with each pair, as the browser expects of a multiple click: a count of 2
  // sends press 1, release 1, press 2, release 2. A count of 0 sends no press at all.
  for (int n = 1; n <= opts.count; n++) {
    if (auto r = mouseEvent(conn, "mousePressed", x, y, keys.bits(), opts.button, n); !r) {
      return fail("mousedown: ", r.error());
    }
    if (auto r = mouseEvent(conn, "mouseReleased", x, y, keys.bits(), opts.button, n); !r) {
      return fail("mouseup: ", r.error());
    }
  }
  // Lifted here and not left to the destructor, because the destructor drops errors and this loop
  // reports them.
  while (!keys.empty()) {
    std::string_view name;
    if (auto r = keys.liftLast(&name); !r) return fail(fmt::format("keyUp {}: ", quote(name)), r.error());
  }
  return {};
}

// Waits until the element passes the checks, then presses at the place they settled on. Errors
// come back without a command prefix; CdpClick puts its own in front.
Status clickElement(PageWorld& world, const Locator& loc, const ClickOpts& opts) {
  // The point of --position is placed by the checks (in the padding box,
  // scrolled into view, hit-tested there).
  Checks checks = clickChecks();
  checks.position = opts.position;
  // Starts unset, so pressAt sends a move if the approach callback never ran.
  PointerAt pointer;
  auto target =
      waitActionable(world, loc, checks, opts.timeout, "obtener coordenadas de", approachPointer(world.conn(), pointer));
  if (!target) return std::unexpected(target.error());
  return pressAt(world.conn(), target->at, opts, pointer);
}

Status CdpClick(CDPConn* conn, const Locator& loc, const ClickOpts& opts) {
  if (!conn) return fail("cdp click: conexion nula");
  // The null test above has to come first, since the page world is built on the connection.
  PageWorld world(conn);
  if (auto st = clickElement(world, loc, opts); !st) return fail("cdp click: ", st.error());
  return {};
}

Status CdpClick(CDPConn* conn, const ElementTarget& element, const ClickOpts& opts) {
  return CdpClick(conn, locate(element), opts);
}

Status CdpHover(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp hover: conexion nula");
  PageWorld world(conn);
  Checks checks{.scroll = true, .stable = true, .hit = true};
  PointerAt pointer;
  auto target = waitActionable(world, locate(element), checks, timeout, "obtener coordenadas de",
                               approachPointer(conn, pointer));
  if (!target) return fail("cdp hover: ", target.error());
  // The approach already left the mouse on this exact point, so a second move is needless. If the
  // element ended up elsewhere, the pairs differ and the move below follows it.
  if (pointer == std::pair{target->at.x, target->at.y}) return {};
  if (auto r = mouseEvent(conn, "mouseMoved", target->at); !r) return fail("cdp hover: mousemove: ", r.error());
  return {};
}

namespace {

// The options a select has, quoted and joined, cut at 200 bytes (on a
// character's boundary) with "..." after.
std::string optionList(const JsonValue* all) {
  // Quotes and separators count towards the limit, the final "..." does not: the result has at
  // most 203 bytes.
  constexpr size_t kMax = 200;
  std::string list;
  if (all && all->isArray()) {
    for (const JsonValue& o : all->asArray()) {
      if (!list.empty()) list += ", ";
      list += quote(o.asString());
      // One byte over the limit is enough to know that the list will be cut, so a long select is
      // not joined in full.
      if (list.size() > kMax) break;
    }
  }
  if (list.size() <= kMax) return list;
  // Steps back over UTF-8 continuation bytes (10xxxxxx). If byte 200 is the second of a two-byte
  // character, the cut moves to 199 and the whole character goes. Reading list[200] is within
  // bounds, as the list is longer than 200 here.
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(list[cut]) & 0xc0) == 0x80) cut--;
  return list.substr(0, cut) + "...";
}

}  // namespace

// The choice is made by a script in the page, not by mouse events, which is why the element need
// not be scrolled to, stable or hit-tested. The script answers with a status word in "s", and each
// failing word becomes its own message.
Status CdpSelectOption(CDPConn* conn, const Locator& loc, const SelectChoice& choice,
                       std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp select: conexion nula");
  PageWorld world(conn);
  auto target = waitActionable(world, loc, Checks{.tag = "select", .enabled = true}, timeout, "elegir en");
  if (!target) return fail("cdp select: ", target.error());
  using By = SelectChoice::By;
  JsonArray options;
  // Each option is sent with both its key and its index; "by" tells which of the two names it.
  for (const auto& o : choice.options) {
    options.push_back(JsonValue::object({
        {"by", JsonValue::string(o.by == By::value ? "value" : o.by == By::label ? "label" : "index")},
        {"key", JsonValue::string(o.key)},
        {"index", JsonValue::number(static_cast<double>(o.index))},
    }));
  }
  JsonValue q = JsonValue::object({{"options", JsonValue::array(std::move(options))}});
  auto answer = world.callValueOn(target->element, kSelectOption, {q});
  if (!answer) return fail(fmt::format("cdp select: elegir en {}: ", loc.name), answer.error());
  const JsonValue& a = answer->root;
  std::string_view s = jsonStr(&a, "s");
  // "same" counts as success along with "ok".
  if (s == "ok" || s == "same") return {};
  // How the option was named: "con valor \"a\"", "con indice 3".
  SelectChoice::Option at;
  // "at" is a position in choice.options. The bounds test keeps an odd answer from reading past
  // the vector; the message then describes a default Option.
  if (auto i = static_cast<size_t>(jsonNum(&a, "at")); i < choice.options.size()) at = choice.options[i];
  std::string named = at.by == By::index ? fmt::format("con indice {}", at.index)
                                         : fmt::format("con {} {}", at.by == By::label ? "etiqueta" : "valor", quote(at.key));
  if (s == "option-disabled") return fail(fmt::format("cdp select: la opcion {} de {} esta deshabilitada", named, loc.name));
  // The message lists what the select does have, as labels when the option was asked for by label
  // and as values otherwise.
  if (s == "none") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion {} ({}: {})", loc.name, named,
                            at.by == By::label ? "etiquetas" : "valores", optionList(a.find("all"))));
  }
  if (s == "range") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion {} (opciones: {})", loc.name, named,
                            jsonNum(&a, "count")));
  }
  if (s == "single") return fail(fmt::format("cdp select: el select {} no admite varias opciones", loc.name));
  // An unknown word is an error, so a mismatch between this function and its script does not pass
  // for success.
  return fail(fmt::format("cdp select: respuesta inesperada {}", quote(s)));
}

// Scrolls by a distance, to a named place, or, when neither is given, brings the element into
// view. Without a locator the script runs on the window.
Status CdpScroll(CDPConn* conn, const Locator* loc, const ScrollOpts& opts) {
  if (!conn) return fail("cdp scroll: conexion nula");
  PageWorld world(conn);
  bool into = !opts.by && opts.to.empty();
  JsonValue q = JsonValue::object({
      {"by", opts.by ? JsonValue::array({JsonValue::number(opts.by->first), JsonValue::number(opts.by->second)})
                     : JsonValue()},
      {"to", JsonValue::string(opts.to)},
  });
  // The answer is null, or where the box stayed and how far it could go.
  auto stuck = [&](const JsonDoc& answer, std::string_view what) -> Status {
    const JsonValue& a = answer.root;
    // Only an array of four numbers reports a scroll that did not move: [0, 0, 0, 500] reads as
    // still at 0,0 with 0,500 the furthest. Any other answer is success.
    if (!a.isArray() || a.asArray().size() != 4) return {};
    auto n = [&](size_t i) { return formatNumber(a.asArray()[i].isNumber() ? a.asArray()[i].asNumber() : 0); };
    return fail(fmt::format("cdp scroll: {} no se desplazo (sigue en {},{}; llega hasta {},{})", what, n(0), n(1), n(2),
                            n(3)));
  };
  if (!loc) {
    auto r = world.callValue(kScroll, {q});
    if (!r) return fail("cdp scroll: ", r.error());
    return stuck(*r, "la ventana");
  }
  // Scrolling into view is done by the check itself, so that form returns below without running
  // the script. For the other two the check stays off, and the wait does not ask for a scroll of
  // its own.
  auto target = waitActionable(world, *loc, Checks{.scroll = into}, opts.timeout, "desplazar");
  if (!target) return fail("cdp scroll: ", target.error());
  if (into) return {};
  auto r = world.callValueOn(target->element, kScroll, {q});
  if (!r) return fail(fmt::format("cdp scroll: desplazar {}: ", loc->name), r.error());
  return stuck(*r, fmt::format("elemento {}", loc->name));
}

namespace {

// A page in the background (any page of a headless browser) has no
// focus of its own, and moving the focus inside it fires no focus, blur,
// focusin or focusout: the browser is asked to treat the page as the
// focused one for as long as the session lasts, as a user's window is.
Status emulateFocus(CDPConn* conn) {
  JsonValue p = JsonValue::object({{"enabled", JsonValue::boolean(true)}});
  if (auto r = conn->sendCDP("Emulation.setFocusEmulationEnabled", &p); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Status CdpFocus(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp focus: conexion nula");
  // Comes before the focus changes, since without it a background page would move its focus and
  // fire no events.
  if (auto r = emulateFocus(conn); !r) return fail("cdp focus: ", r.error());
  PageWorld world(conn);
  Locator loc = locate(element);
  auto target = waitActionable(world, loc, Checks{.scroll = true, .enabled = true}, timeout, "enfocar");
  if (!target) return fail("cdp focus: ", target.error());
  auto answer = world.callValueOn(target->element, kFocus, {});
  if (!answer) return fail(fmt::format("cdp focus: enfocar {}: ", loc.name), answer.error());
  // The script ran but answered false: the element did not take the focus, which is an error here
  // and not a silent no-op.
  if (!answer->root.asBool()) return fail(fmt::format("cdp focus: elemento {} no acepta el foco", loc.name));
  return {};
}

Status CdpBlur(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp blur: conexion nula");
  if (auto r = emulateFocus(conn); !r) return fail("cdp blur: ", r.error());
  PageWorld world(conn);
  Result<JsonDoc> answer;
  // With no element named, the script runs on the page without one, and there is nothing to wait
  // for.
  if (element.empty()) {
    answer = world.callValue(kBlur, {});
    if (!answer) return fail("cdp blur: ", answer.error());
  } else {
    Locator loc = locate(element);
    // `shown` is off because an element may be hidden and still need to lose the focus.
    auto target = waitActionable(world, loc, Checks{.shown = false}, timeout, "quitar el foco de");
    if (!target) return fail("cdp blur: ", target.error());
    answer = world.callValueOn(target->element, kBlur, {});
    if (!answer) return fail(fmt::format("cdp blur: quitar el foco de {}: ", loc.name), answer.error());
  }
  std::string_view s = jsonStr(&answer->root, "s");
  if (s == "ok") return {};
  // Something still has the focus after the blur; "by" says what, for the message.
  if (s == "kept") return fail(fmt::format("cdp blur: el foco sigue en {}", jsonStr(&answer->root, "by")));
  return fail(fmt::format("cdp blur: respuesta inesperada {}", quote(s)));
}

// Types one character at a time, each as a keydown and a keyup carrying the `held` bits. A failure
// stops there, and the characters before it stay typed.
Status CdpTypeText(CDPConn* conn, std::string_view text, int held) {
  if (!conn) return fail("cdp type text: conexion nula");
  std::string ch;
  while (!text.empty()) {
    Rune r = decodeRune(text);
    text.remove_prefix(r.len);
    ch.clear();
    appendRune(ch, r.cp);
    // A line break written CR LF is one press of Enter.
    if (r.cp == '\r' && text.starts_with('\n')) {
      // Drops the LF so that it is not typed again: "a\r\nb" makes three key presses, a, Enter and
      // b. `ch` keeps both bytes for the error messages, while the key is looked up by "\r" alone.
      text.remove_prefix(1);
      ch += '\n';
    }
    KeyDef key = keyForChar(r.cp == '\r' ? std::string_view("\r") : std::string_view(ch));
    JsonValue down = keyEventParams(key, true, held);
    if (auto res = conn->sendCDP("Input.dispatchKeyEvent", &down); !res) {
      return fail(fmt::format("cdp type text: keyDown {}: ", quote(ch)), res.error());
    }
    JsonValue up = keyEventParams(key, false, held);
    if (auto res = conn->sendCDP("Input.dispatchKeyEvent", &up); !res) {
      return fail(fmt::format("cdp type text: keyUp {}: ", quote(ch)), res.error());
    }
    // Blocks the calling thread for 10 ms after each character, so 100 characters take at least a
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

Status CdpPressKey(CDPConn* conn, const KeyCombo& combo, int held) {
  if (!conn) return fail("cdp press: conexion nula");
  // If a step below fails, its destructor lifts the modifiers already down.
  HeldKeys keys(conn, held);
  for (const KeyDef& m : combo.modifiers) {
    if (auto r = keys.press(m); !r) return fail(fmt::format("cdp press: keyDown {}: ", quote(m.key)), r.error());
  }
  // The key itself may be a modifier ("Shift", "Control+Alt"): held in
  // its own keydown as well.
  const KeyDef key = held & kModShift ? withShift(combo.key) : combo.key;
  // First the keydown, then the keyup. A modifier's own bit is in its keydown and gone from its
  // keyup: "Shift" alone, with nothing held, goes down with the Shift bit and comes up with 0.
  for (bool press : {true, false}) {
    JsonValue p = keyEventParams(key, press, press ? keys.bits() | modifierBit(key) : keys.bits());
    if (auto r = conn->sendCDP("Input.dispatchKeyEvent", &p); !r) {
      return fail(fmt::format("cdp press: {} {}: ", press ? "keyDown" : "keyUp", quote(key.key)), r.error());
    }
  }
  while (!keys.empty()) {
    std::string_view name;
    if (auto r = keys.liftLast(&name); !r) return fail(fmt::format("cdp press: keyUp {}: ", quote(name)), r.error());
  }
  return {};
}

// Worked out from the held keys at each call and not stored. When two held keys share a bit,
// releasing one of them leaves the bit set for the other.
int HeldInput::bits() const {
  int b = 0;
  for (const Key& k : keys_) b |= modifierBit(k.def());
  return b;
}

// Keys match by their code when `k` has one, so a key is found again even if Shift has changed its
// character since. The key name decides only when neither side has a code. npos means that the key
// is not held.
size_t HeldInput::find(const KeyDef& k) const {
  for (size_t i = 0; i < keys_.size(); i++) {
    if (k.code.empty() ? keys_[i].code.empty() && keys_[i].key == k.key : keys_[i].code == k.code) return i;
  }
  return std::string::npos;
}

Status HeldInput::keyDown(CDPConn* conn, const KeyDef& k) {
  if (!conn) return fail("cdp key down: conexion nula");
  bool again = find(k) != std::string::npos;
  const KeyDef key = bits() & kModShift ? withShift(k) : k;
  JsonValue p = keyEventParams(key, true, bits() | modifierBit(key));
  // A key already held goes down again as a repeat, as when a user keeps it pressed.
  if (again) p.mutableObject().push_back({"autoRepeat", JsonValue::boolean(true)});
  if (auto r = conn->sendCDP("Input.dispatchKeyEvent", &p); !r) {
    return fail(fmt::format("cdp key down: {}: ", quote(key.key)), r.error());
  }
  // Stored only after the send succeeded, and once however often it repeats, so one keyUp clears
  // it. The unshifted `k` is kept and not `key`, because Shift may come up before this key does;
  // the strings are copied so that they outlast the caller's.
  if (!again) keys_.push_back(Key{std::string(k.key), std::string(k.code), std::string(k.text), k.keyCode, k.location});
  return {};
}

Status HeldInput::keyUp(CDPConn* conn, const KeyDef& k) {
  if (!conn) return fail("cdp key up: conexion nula");
  // The key that went down comes up (a character pressed under Shift as
  // its shifted one), with the bits of the keys still held after it.
  KeyDef key = k;
  size_t at = find(k);
  // Declared outside the block below so that it lives as long as `key`, which is made from it.
  Key kept;
  if (at != std::string::npos) {
    kept = keys_[at];
    // Removed before bits() is asked, so that a modifier coming up no longer counts itself. It is
    // forgotten even if the send then fails. A key that was never down is not an error: its keyup
    // goes out as given.
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    key = kept.def();
  }
  if (bits() & kModShift) key = withShift(key);
  JsonValue p = keyEventParams(key, false, bits());
  if (auto r = conn->sendCDP("Input.dispatchKeyEvent", &p); !r) {
    return fail(fmt::format("cdp key up: {}: ", quote(key.key)), r.error());
  }
  return {};
}

namespace {

// The button whose bit is `bit`.
std::string_view buttonNamed(int bit) { return bit == 1 ? "left" : bit == 2 ? "right" : "middle"; }

// The button a move while `buttons` are held names (the first held), or
// "none".
std::string_view movingButton(int buttons) {
  // Left goes before right, and right before middle: with right and middle held (6) the move names
  // "right".
  for (int bit : {1, 2, 4}) {
    if (buttons & bit) return buttonNamed(bit);
  }
  return "none";
}

}  // namespace

Status HeldInput::mouseMove(CDPConn* conn, double x, double y, int steps) {
  if (!conn) return fail("cdp mouse move: conexion nula");
  // Zero or negative steps become one, so the mouse still moves and the division below is valid.
  steps = std::max(steps, 1);
  // The start is copied because the loop overwrites mouseX_ and mouseY_ as it goes.
  const double fromX = mouseX_, fromY = mouseY_;
  for (int i = 1; i <= steps; i++) {
    // Evenly spaced points on a straight line: from (0, 0) to (100, 50) in 4 steps they are (25,
    // 12.5), (50, 25), (75, 37.5) and (100, 50).
    double px = fromX + (x - fromX) * i / steps, py = fromY + (y - fromY) * i / steps;
    if (auto r = mouseEvent(conn, "mouseMoved", px, py, bits(), movingButton(buttons_), 0, buttons_); !r) {
      return fail("cdp mouse move: ", r.error());
    }
    // Updated after each step that succeeded, so a failure midway leaves the last point reached,
    // and the next move or press goes on from there.
    mouseX_ = px;
    mouseY_ = py;
  }
  return {};
}

Status HeldInput::mouseButton(CDPConn* conn, std::string_view button, bool down) {
  const char* what = down ? "cdp mouse down: " : "cdp mouse up: ";
  if (!conn) return fail(std::string(what) + "conexion nula");
  // The buttons held once this event is done: with right held (2), left going down gives 3, and
  // left coming up again gives 2.
  int after = down ? buttons_ | buttonBit(button) : buttons_ & ~buttonBit(button);
  if (auto r = mouseEvent(conn, down ? "mousePressed" : "mouseReleased", mouseX_, mouseY_, bits(), button, 1, after); !r) {
    return fail(what, r.error());
  }
  // Changes only on success, so a failed press is not later released as if it were down.
  buttons_ = after;
  return {};
}

Status HeldInput::wheel(CDPConn* conn, double dx, double dy) {
  if (!conn) return fail("cdp mouse wheel: conexion nula");
  // Built by hand because mouseParams has no wheel distances and would add a button and a click
  // count.
  JsonObject members{
      {"type", JsonValue::string("mouseWheel")},
      {"x", JsonValue::number(mouseX_)},
      {"y", JsonValue::number(mouseY_)},
      {"deltaX", JsonValue::number(dx)},
      {"deltaY", JsonValue::number(dy)},
  };
  if (bits() != 0) members.push_back({"modifiers", JsonValue::number(bits())});
  if (buttons_ != 0) members.push_back({"buttons", JsonValue::number(buttons_)});
  JsonValue params = JsonValue::object(std::move(members));
  // The browser hands the page its wheel event after answering: the turn
  // is done once the document has seen it.
  PageWorld world(conn);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kActionTimeout);
  auto seen = dispatchSeen(world, "wheel", wait, [&]() -> Status {
    if (auto r = conn->sendCDP("Input.dispatchMouseEvent", &params); !r) return std::unexpected(r.error());
    return {};
  });
  if (!seen) return fail("cdp mouse wheel: ", seen.error());
  // The event was sent without error, but the page did not report seeing it within the wait.
  if (!*seen) {
    return fail(fmt::format("cdp mouse wheel: la pagina no recibio la rueda en {},{} despues de {}", mouseX_, mouseY_,
                            durationText(wait)));
  }
  return {};
}

Result<bool> dispatchSeen(PageWorld& world, std::string_view type, std::chrono::milliseconds wait,
                          const std::function<Status()>& dispatch) {
  // The watch has to be in place before the dispatch, or an event that arrives at once would be
  // missed. The question after it must name the same type.
  if (auto r = world.callValue(kWatchEvent, {JsonValue::string(type)}); !r) return std::unexpected(r.error());
  if (auto st = dispatch(); !st) return std::unexpected(st.error());
  auto seen = world.callValue(kEventSeen, {JsonValue::string(type), JsonValue::number(static_cast<double>(wait.count()))});
  if (!seen) return std::unexpected(seen.error());
  return seen->root.asBool();
}

Status CdpWheelOver(CDPConn* conn, HeldInput& input, const Locator& loc, double dx, double dy,
                    std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp mouse wheel: conexion nula");
  PageWorld world(conn);
  Checks checks{.scroll = true, .stable = true, .hit = true};
  auto target = waitActionable(world, loc, checks, timeout, "obtener coordenadas de");
  if (!target) return fail("cdp mouse wheel: ", target.error());
  // Moves through `input`, so the position it tracks is the one wheel() uses, and later mouse
  // calls start from there. Errors go back as they are, since both methods add their own prefix.
  if (auto r = input.mouseMove(conn, target->at.x, target->at.y); !r) return r;
  return input.wheel(conn, dx, dy);
}

// Lets go of everything, last key first, then the buttons. Errors are ignored and the state is
// emptied even when there is no connection, so nothing counts as held afterwards.
void HeldInput::release(CDPConn* conn, Deadline deadline) {
  while (!keys_.empty()) {
    Key k = keys_.back();
    keys_.pop_back();
    KeyDef key = k.def();
    if (bits() & kModShift) key = withShift(key);
    JsonValue p = keyEventParams(key, false, bits());
    // Asked for each key, as the connection may be lost partway through.
    if (conn && !conn->connectionLost()) (void)conn->sendCDP("Input.dispatchKeyEvent", &p, deadline);
  }
  for (int bit : {1, 2, 4}) {
    if (!(buttons_ & bit)) continue;
    // Cleared before the send, so the event tells what is still held: with left and middle down
    // (5), left comes up with 4 and middle with 0. The modifiers are 0 because all keys are up by
    // now.
    buttons_ &= ~bit;
    if (conn && !conn->connectionLost()) {
      (void)mouseEvent(conn, "mouseReleased", mouseX_, mouseY_, 0, buttonNamed(bit), 1, buttons_, deadline);
    }
  }
}

}  // namespace brovik
