// Mouse and keyboard input on the page: clicks, hovering, choosing an
// option, typing and key presses.

#include "functions/page/input.h"

#include <charconv>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "functions/page/input_js.h"
#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {
namespace {

// One Input.dispatchMouseEvent at (x, y). A press or release names the
// button, its click count and the buttons held after it.
Status mouseEvent(CDPConn* conn, std::string_view type, double x, double y, int modifiers = 0,
                  std::string_view button = "left", int clickCount = 1) {
  JsonObject members{
      {"type", JsonValue::string(type)},
      {"x", JsonValue::number(x)},
      {"y", JsonValue::number(y)},
  };
  if (type != "mouseMoved") {
    members.push_back({"button", JsonValue::string(button)});
    members.push_back({"clickCount", JsonValue::number(clickCount)});
  }
  if (modifiers != 0) members.push_back({"modifiers", JsonValue::number(modifiers)});
  if (type == "mousePressed") {
    int held = button == "left" ? 1 : button == "right" ? 2 : 4;
    members.push_back({"buttons", JsonValue::number(held)});
  }
  JsonValue params = JsonValue::object(std::move(members));
  auto r = conn->sendCDP("Input.dispatchMouseEvent", &params);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status mouseEvent(CDPConn* conn, std::string_view type, const Placement& at) {
  return mouseEvent(conn, type, at.x, at.y);
}

// Modifier keys held down: each goes down with the bits of those held so
// far and its own, and comes up in reverse order without its own, as on
// a keyboard. Whatever is still held at the end comes up (best effort).
class HeldKeys {
 public:
  explicit HeldKeys(CDPConn* conn) : conn_(conn) {}
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys() {
    while (!held_.empty()) (void)liftLast();
  }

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
    KeyDef k = held_.back();
    held_.pop_back();
    bits_ &= ~modifierBit(k);
    if (name) *name = k.key;
    JsonValue p = keyEventParams(k, false, bits_);
    auto r = conn_->sendCDP("Input.dispatchKeyEvent", &p);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  bool empty() const { return held_.empty(); }
  int bits() const { return bits_; }

 private:
  CDPConn* conn_;
  std::vector<KeyDef> held_;
  int bits_ = 0;
};

}  // namespace

Checks clickChecks() { return Checks{.scroll = true, .stable = true, .enabled = true, .hit = true}; }

Result<std::string> parseButton(std::string_view name) {
  if (name == "left" || name == "right" || name == "middle") return std::string(name);
  return fail(fmt::format("--button debe ser left, right o middle (no {})", quote(name)));
}

Result<std::vector<KeyDef>> parseModifiers(std::string_view text) {
  // A combination whose key is a modifier as well: "Control+Shift".
  auto combo = parseKeyCombo(text);
  if (!combo) return std::unexpected(combo.error());
  if (modifierBit(combo->key) == 0) return fail(fmt::format("modificador {} desconocido", quote(combo->key.key)));
  std::vector<KeyDef> keys = combo->modifiers;
  keys.push_back(combo->key);
  return keys;
}

Result<std::pair<double, double>> parsePoint(std::string_view flag, std::string_view text) {
  auto bad = [&] { return fail(fmt::format("--{} debe ser X,Y (no {})", flag, quote(text))); };
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return bad();
  double xy[2];
  std::string_view parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (int i = 0; i < 2; i++) {
    std::string_view p = parts[i];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), xy[i]);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || !std::isfinite(xy[i])) return bad();
  }
  return std::pair{xy[0], xy[1]};
}

Status pressAt(CDPConn* conn, const Placement& at, const ClickOpts& opts) {
  const double x = at.x, y = at.y;
  HeldKeys keys(conn);
  for (const KeyDef& m : opts.modifiers) {
    if (auto r = keys.press(m); !r) return fail(fmt::format("keyDown {}: ", quote(m.key)), r.error());
  }
  // The pointer arrives first, as a user's does, then presses and releases.
  if (auto r = mouseEvent(conn, "mouseMoved", x, y, keys.bits()); !r) return fail("mousemove: ", r.error());
  for (int n = 1; n <= opts.count; n++) {
    if (auto r = mouseEvent(conn, "mousePressed", x, y, keys.bits(), opts.button, n); !r) {
      return fail("mousedown: ", r.error());
    }
    if (auto r = mouseEvent(conn, "mouseReleased", x, y, keys.bits(), opts.button, n); !r) {
      return fail("mouseup: ", r.error());
    }
  }
  while (!keys.empty()) {
    std::string_view name;
    if (auto r = keys.liftLast(&name); !r) return fail(fmt::format("keyUp {}: ", quote(name)), r.error());
  }
  return {};
}

Status clickElement(PageWorld& world, const Locator& loc, const ClickOpts& opts) {
  Checks checks = clickChecks();
  checks.position = opts.position;
  auto target = waitActionable(world, loc, checks, opts.timeout, "obtener coordenadas de");
  if (!target) return std::unexpected(target.error());
  return pressAt(world.conn(), target->at, opts);
}

Status CdpClick(CDPConn* conn, const Locator& loc, const ClickOpts& opts) {
  if (!conn) return fail("cdp click: conexion nula");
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
  auto target = waitActionable(world, locate(element), checks, timeout, "obtener coordenadas de");
  if (!target) return fail("cdp hover: ", target.error());
  if (auto r = mouseEvent(conn, "mouseMoved", target->at); !r) return fail("cdp hover: mousemove: ", r.error());
  return {};
}

namespace {

// The options a select has, quoted and joined, cut at 200 bytes (on a
// character's boundary) with "..." after.
std::string optionList(const JsonValue* all) {
  constexpr size_t kMax = 200;
  std::string list;
  if (all && all->isArray()) {
    for (const JsonValue& o : all->asArray()) {
      if (!list.empty()) list += ", ";
      list += quote(o.asString());
      if (list.size() > kMax) break;
    }
  }
  if (list.size() <= kMax) return list;
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(list[cut]) & 0xc0) == 0x80) cut--;
  return list.substr(0, cut) + "...";
}

}  // namespace

Status CdpSelectOption(CDPConn* conn, const Locator& loc, const SelectChoice& choice,
                       std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp select: conexion nula");
  PageWorld world(conn);
  auto target = waitActionable(world, loc, Checks{.tag = "select", .enabled = true}, timeout, "elegir en");
  if (!target) return fail("cdp select: ", target.error());
  using By = SelectChoice::By;
  JsonArray keys;
  for (const auto& k : choice.keys) keys.push_back(JsonValue::string(k));
  JsonValue q = JsonValue::object({
      {"by", JsonValue::string(choice.by == By::value ? "value" : choice.by == By::label ? "label" : "index")},
      {"keys", JsonValue::array(std::move(keys))},
      {"index", JsonValue::number(static_cast<double>(choice.index))},
  });
  auto answer = world.callValueOn(target->element, kSelectOption, {q});
  if (!answer) return fail(fmt::format("cdp select: elegir en {}: ", loc.name), answer.error());
  const JsonValue& a = answer->root;
  std::string_view s = jsonStr(&a, "s");
  if (s == "ok" || s == "same") return {};
  // How the option was named: "con valor \"a\"", "con indice 3".
  std::string key = std::string(jsonStr(&a, "key"));
  std::string named = choice.by == By::index ? fmt::format("con indice {}", choice.index)
                                             : fmt::format("con {} {}", choice.by == By::label ? "etiqueta" : "valor",
                                                           quote(key));
  if (s == "option-disabled") return fail(fmt::format("cdp select: la opcion {} de {} esta deshabilitada", named, loc.name));
  if (s == "none") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion {} ({}: {})", loc.name, named,
                            choice.by == By::label ? "etiquetas" : "valores", optionList(a.find("all"))));
  }
  if (s == "range") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion {} (opciones: {})", loc.name, named,
                            jsonNum(&a, "count")));
  }
  if (s == "single") return fail(fmt::format("cdp select: el select {} no admite varias opciones", loc.name));
  return fail(fmt::format("cdp select: respuesta inesperada {}", quote(s)));
}

Status CdpScroll(CDPConn* conn, const Locator* loc, const ScrollOpts& opts) {
  if (!conn) return fail("cdp scroll: conexion nula");
  PageWorld world(conn);
  bool into = !opts.by && opts.to.empty();
  JsonValue q = JsonValue::object({
      {"by", opts.by ? JsonValue::array({JsonValue::number(opts.by->first), JsonValue::number(opts.by->second)})
                     : JsonValue()},
      {"to", JsonValue::string(opts.to)},
  });
  if (!loc) {
    if (auto r = world.callValue(kScroll, {q}); !r) return fail("cdp scroll: ", r.error());
    return {};
  }
  auto target = waitActionable(world, *loc, Checks{.scroll = into}, opts.timeout, "desplazar");
  if (!target) return fail("cdp scroll: ", target.error());
  if (into) return {};
  if (auto r = world.callValueOn(target->element, kScroll, {q}); !r) {
    return fail(fmt::format("cdp scroll: desplazar {}: ", loc->name), r.error());
  }
  return {};
}

Status CdpFocus(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp focus: conexion nula");
  PageWorld world(conn);
  Locator loc = locate(element);
  auto target = waitActionable(world, loc, Checks{.scroll = true, .enabled = true}, timeout, "enfocar");
  if (!target) return fail("cdp focus: ", target.error());
  auto answer = world.callValueOn(target->element, kFocus, {});
  if (!answer) return fail(fmt::format("cdp focus: enfocar {}: ", loc.name), answer.error());
  if (!answer->root.asBool()) return fail(fmt::format("cdp focus: elemento {} no acepta el foco", loc.name));
  return {};
}

Status CdpTypeText(CDPConn* conn, std::string_view text) {
  if (!conn) return fail("cdp type text: conexion nula");
  std::string ch;
  while (!text.empty()) {
    Rune r = decodeRune(text);
    text.remove_prefix(r.len);
    ch.clear();
    appendRune(ch, r.cp);
    // A line break written CR LF is one press of Enter.
    if (r.cp == '\r' && text.starts_with('\n')) {
      text.remove_prefix(1);
      ch += '\n';
    }
    KeyDef key = keyForChar(r.cp == '\r' ? std::string_view("\r") : std::string_view(ch));
    JsonValue down = keyEventParams(key, true);
    if (auto res = conn->sendCDP("Input.dispatchKeyEvent", &down); !res) {
      return fail(fmt::format("cdp type text: keyDown {}: ", quote(ch)), res.error());
    }
    JsonValue up = keyEventParams(key, false);
    if (auto res = conn->sendCDP("Input.dispatchKeyEvent", &up); !res) {
      return fail(fmt::format("cdp type text: keyUp {}: ", quote(ch)), res.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

Status CdpPressKey(CDPConn* conn, const KeyCombo& combo) {
  if (!conn) return fail("cdp press: conexion nula");
  HeldKeys keys(conn);
  for (const KeyDef& m : combo.modifiers) {
    if (auto r = keys.press(m); !r) return fail(fmt::format("cdp press: keyDown {}: ", quote(m.key)), r.error());
  }
  // The key itself may be a modifier ("Shift", "Control+Alt"): held in
  // its own keydown as well.
  for (bool press : {true, false}) {
    JsonValue p = keyEventParams(combo.key, press, press ? keys.bits() | modifierBit(combo.key) : keys.bits());
    if (auto r = conn->sendCDP("Input.dispatchKeyEvent", &p); !r) {
      return fail(fmt::format("cdp press: {} {}: ", press ? "keyDown" : "keyUp", quote(combo.key.key)), r.error());
    }
  }
  while (!keys.empty()) {
    std::string_view name;
    if (auto r = keys.liftLast(&name); !r) return fail(fmt::format("cdp press: keyUp {}: ", quote(name)), r.error());
  }
  return {};
}

}  // namespace brovik
