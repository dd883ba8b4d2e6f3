#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "functions/page/input.h"
#include "functions/page/keys.h"
#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {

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
