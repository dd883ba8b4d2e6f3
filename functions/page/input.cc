// Mouse and keyboard input on the page: clicks, hovering, choosing an
// option, typing and key presses.

#include "functions/page/input.h"

#include <string>
#include <thread>

#include <fmt/format.h>

#include "functions/page/input_js.h"
#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {
namespace {

Status mouseEvent(CDPConn* conn, std::string_view type, const Placement& at) {
  JsonObject members{
      {"type", JsonValue::string(type)},
      {"x", JsonValue::number(at.x)},
      {"y", JsonValue::number(at.y)},
  };
  if (type != "mouseMoved") {
    members.push_back({"button", JsonValue::string("left")});
    members.push_back({"clickCount", JsonValue::number(1)});
  }
  JsonValue params = JsonValue::object(std::move(members));
  auto r = conn->sendCDP("Input.dispatchMouseEvent", &params);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Status clickElement(PageWorld& world, const Locator& loc, const ClickOpts& opts) {
  Checks checks{.scroll = true, .stable = true, .enabled = true, .hit = true};
  auto target = waitActionable(world, loc, checks, opts.timeout, "obtener coordenadas de");
  if (!target) return std::unexpected(target.error());
  // The pointer arrives first, as a user's does, then presses and releases.
  CDPConn* conn = world.conn();
  if (auto r = mouseEvent(conn, "mouseMoved", target->at); !r) return fail("mousemove: ", r.error());
  if (auto r = mouseEvent(conn, "mousePressed", target->at); !r) return fail("mousedown: ", r.error());
  if (auto r = mouseEvent(conn, "mouseReleased", target->at); !r) return fail("mouseup: ", r.error());
  return {};
}

Status CdpClick(CDPConn* conn, std::string_view selector, const ClickOpts& opts) {
  if (!conn) return fail("cdp click: conexion nula");
  PageWorld world(conn);
  if (auto st = clickElement(world, bySelector(selector), opts); !st) return fail("cdp click: ", st.error());
  return {};
}

Status CdpHover(CDPConn* conn, std::string_view selector, std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp hover: conexion nula");
  PageWorld world(conn);
  Checks checks{.scroll = true, .stable = true, .hit = true};
  auto target = waitActionable(world, bySelector(selector), checks, timeout, "obtener coordenadas de");
  if (!target) return fail("cdp hover: ", target.error());
  if (auto r = mouseEvent(conn, "mouseMoved", target->at); !r) return fail("cdp hover: mousemove: ", r.error());
  return {};
}

Status CdpSelectOption(CDPConn* conn, std::string_view selector, std::string_view value,
                       std::chrono::nanoseconds timeout) {
  if (!conn) return fail("cdp select: conexion nula");
  PageWorld world(conn);
  Locator loc = bySelector(selector);
  auto target = waitActionable(world, loc, Checks{.tag = "select", .enabled = true}, timeout, "elegir en");
  if (!target) return fail("cdp select: ", target.error());
  auto answer = world.callValueOn(target->element, kSelectOption, {JsonValue::string(value)});
  if (!answer) return fail(fmt::format("cdp select: elegir en {}: ", loc.name), answer.error());
  std::string_view a = answer->root.asString();
  if (a == "ok" || a == "same") return {};
  if (a == "option-disabled") {
    return fail(fmt::format("cdp select: la opcion con valor {} de {} esta deshabilitada", quote(value), loc.name));
  }
  if (a == "none") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion con valor {}", loc.name, quote(value)));
  }
  return fail(fmt::format("cdp select: respuesta inesperada {}", quote(a)));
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
  // The bits of the modifiers held so far: a modifier is already down in
  // its own keydown and no longer in its own keyup, as on a keyboard.
  int held = 0;
  size_t down = 0;  // modifiers pressed
  auto liftLast = [&] {
    const KeyDef& m = combo.modifiers[--down];
    held &= ~modifierBit(m);
    JsonValue p = keyEventParams(m, false, held);
    return conn->sendCDP("Input.dispatchKeyEvent", &p);
  };
  // After a failure: nothing stays held in the page, as far as it listens.
  auto liftAll = [&] {
    while (down > 0) (void)liftLast();
  };
  for (const KeyDef& m : combo.modifiers) {
    JsonValue p = keyEventParams(m, true, held | modifierBit(m));
    if (auto r = conn->sendCDP("Input.dispatchKeyEvent", &p); !r) {
      liftAll();
      return fail(fmt::format("cdp press: keyDown {}: ", quote(m.key)), r.error());
    }
    held |= modifierBit(m);
    down++;
  }
  // The key itself may be a modifier ("Shift", "Control+Alt"): held in
  // its own keydown as well.
  for (bool press : {true, false}) {
    JsonValue p = keyEventParams(combo.key, press, press ? held | modifierBit(combo.key) : held);
    if (auto r = conn->sendCDP("Input.dispatchKeyEvent", &p); !r) {
      liftAll();
      return fail(fmt::format("cdp press: {} {}: ", press ? "keyDown" : "keyUp", quote(combo.key.key)), r.error());
    }
  }
  while (down > 0) {
    std::string_view name = combo.modifiers[down - 1].key;
    if (auto r = liftLast(); !r) {
      liftAll();
      return fail(fmt::format("cdp press: keyUp {}: ", quote(name)), r.error());
    }
  }
  return {};
}

}  // namespace brovik
