#include "functions/page/input.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/support/quote.h"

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
  // At once even where the page scrolls smoothly; whether that works does
  // not matter, a measurement after it sees where the element ended up.
  (void)CdpEvaluate(conn, "document.querySelector(" + jsQuote(selector) +
                              ").scrollIntoView({block:'center',behavior:'instant'})");
}

namespace {

// The point where the pointer goes for the element: scrolls it into view
// and measures the centre of its first box with an area, so that an
// inline element wrapped over two lines is hit on its own first line, not
// between them. `who` starts the messages ("cdp click").
Result<Coords> pointOf(CDPConn* conn, std::string_view selector, std::string_view who) {
  scrollToElement(conn, selector);
  // The selector enters the page's script only as a string literal.
  // null: no such element; false: nothing of it is rendered.
  std::string script =
      "(function(){var el=document.querySelector(" + jsQuote(selector) +
      ");if(!el)return null;var rs=el.getClientRects();"
      "for(var i=0;i<rs.length;i++){var r=rs[i];if(r.width>0&&r.height>0)"
      "return JSON.stringify({x:r.left + r.width/2,y:r.top + r.height/2});}return false;})()";
  auto coordStr = CdpEvaluate(conn, script);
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

}  // namespace brovik
