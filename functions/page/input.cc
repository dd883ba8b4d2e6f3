// Mouse and keyboard input on the page: clicks, hovering, choosing an
// option, typing and key presses.

#include "functions/page/input.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/page/input_js.h"
#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as JSON writes it, with an optional sign in front:
// [+-]digits[.digits][(e|E)[+-]digits]. No hexadecimal, no infinities, no
// NaN. A magnitude beyond the largest double is an error; one too small
// to represent reads as zero (or the nearest subnormal).
Result<double> parseNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) i++;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  bool ok = digits() > 0;
  if (ok && i < s.size() && s[i] == '.') {
    i++;
    ok = digits() > 0;
  }
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    ok = digits() > 0;
  }
  if (!ok || i != s.size()) return fail("invalid syntax");
  std::string text(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return fail("invalid syntax");
  if (errno == ERANGE && std::isinf(v)) return fail("value out of range");
  return v;
}

}  // namespace

Result<Coords> parseCoords(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.starts_with('{')) s.remove_prefix(1);
  if (s.ends_with('}')) s.remove_suffix(1);
  Coords c;
  while (true) {
    size_t comma = s.find(',');
    std::string_view piece = trimSpace(s.substr(0, comma));
    if (size_t colon = piece.find(':'); colon != std::string_view::npos) {
      std::string_view key = trimQuotes(trimSpace(piece.substr(0, colon)));
      std::string_view raw = piece.substr(colon + 1);
      auto v = parseNumber(trimSpace(raw));
      if (!v) return fail(fmt::format("parsear valor {}: ", quote(raw)), v.error());
      if (key == "x") c.x = *v;
      if (key == "y") c.y = *v;
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return c;
}

void scrollToElement(CDPConn* conn, std::string_view selector) {
  // Whether that works does not matter: a measurement after it sees where
  // the element ended up.
  (void)CdpCallFunction(conn, kScrollIntoView, {JsonValue::string(selector)});
}

namespace {

// The point where the pointer goes for the element: scrolls it into view
// and measures it (kPointerTarget). `who` starts the messages ("cdp
// click").
Result<Coords> pointOf(CDPConn* conn, std::string_view selector, std::string_view who) {
  scrollToElement(conn, selector);
  auto coordStr = CdpCallFunction(conn, kPointerTarget, {JsonValue::string(selector)});
  if (!coordStr) return fail(fmt::format("{}: obtener coordenadas de {}: ", who, quote(selector)), coordStr.error());
  std::string_view answer = coordStr->str();
  if (answer.empty() || answer == "null" || answer == "<nil>") {
    return fail(fmt::format("{}: elemento {} no encontrado en el DOM", who, quote(selector)));
  }
  if (answer == "false") return fail(fmt::format("{}: elemento {} no visible", who, quote(selector)));
  std::string_view bare = trimQuotes(answer);
  auto point = parseCoords(bare);
  if (!point) return fail(fmt::format("{}: parsear coordenadas {}: ", who, quote(bare)), point.error());
  return *point;
}

JsonValue mouseMove(Coords at) {
  return JsonValue::object({
      {"type", JsonValue::string("mouseMoved")},
      {"x", JsonValue::number(at.x)},
      {"y", JsonValue::number(at.y)},
  });
}

}  // namespace

Status CdpHover(CDPConn* conn, std::string_view selector) {
  if (!conn) return fail("cdp hover: conexion nula");
  auto point = pointOf(conn, selector, "cdp hover");
  if (!point) return std::unexpected(point.error());
  JsonValue move = mouseMove(*point);
  if (auto r = conn->sendCDP("Input.dispatchMouseEvent", &move); !r) return fail("cdp hover: mousemove: ", r.error());
  return {};
}

Status CdpClick(CDPConn* conn, std::string_view selector) {
  if (!conn) return fail("cdp click: conexion nula");
  auto point = pointOf(conn, selector, "cdp click");
  if (!point) return std::unexpected(point.error());

  // The pointer arrives first, as a user's does, then presses and releases.
  JsonValue move = mouseMove(*point);
  if (auto r = conn->sendCDP("Input.dispatchMouseEvent", &move); !r) return fail("cdp click: mousemove: ", r.error());
  JsonValue params = JsonValue::object({
      {"type", JsonValue::string("mousePressed")},
      {"x", JsonValue::number(point->x)},
      {"y", JsonValue::number(point->y)},
      {"button", JsonValue::string("left")},
      {"clickCount", JsonValue::number(1)},
  });
  if (auto r = conn->sendCDP("Input.dispatchMouseEvent", &params); !r) return fail("cdp click: mousedown: ", r.error());
  params.mutableObject()[0].value = JsonValue::string("mouseReleased");
  if (auto r = conn->sendCDP("Input.dispatchMouseEvent", &params); !r) return fail("cdp click: mouseup: ", r.error());
  return {};
}

Status CdpSelectOption(CDPConn* conn, std::string_view selector, std::string_view value) {
  if (!conn) return fail("cdp select: conexion nula");
  auto answer = CdpCallFunction(conn, kSelectOption, {JsonValue::string(selector), JsonValue::string(value)});
  if (!answer) return fail(fmt::format("cdp select: elegir en {}: ", quote(selector)), answer.error());
  std::string_view a = answer->str();
  if (a == "ok" || a == "same") return {};
  if (a == "null" || a == "<nil>") {
    return fail(fmt::format("cdp select: elemento {} no encontrado en el DOM", quote(selector)));
  }
  if (a.starts_with("tag:")) {
    return fail(fmt::format("cdp select: elemento {} no es un select (es <{}>)", quote(selector), a.substr(4)));
  }
  if (a == "disabled") return fail(fmt::format("cdp select: el select {} esta deshabilitado", quote(selector)));
  if (a == "option-disabled") {
    return fail(fmt::format("cdp select: la opcion con valor {} de {} esta deshabilitada", quote(value), quote(selector)));
  }
  if (a == "none") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion con valor {}", quote(selector), quote(value)));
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
