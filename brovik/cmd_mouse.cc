// mouse: the pointer moved, its buttons pressed and released, its wheel
// turned, one at a time; in a batch what is held stays held from one line
// to the next.

#include <limits>
#include <optional>

#include "brovik/cli.h"
#include "brovik/element_flags.h"
#include "functions/page/input.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

int cmdMouse(Ctx& ctx, Args args) {
  // The operation and its point come first (mouse move 10,20); a point
  // may start with a minus sign, as a flag does.
  std::string op, point;
  if (!args.empty() && !args[0].starts_with('-')) {
    op = args[0];
    args = args.subspan(1);
    if (!args.empty() && (!args[0].starts_with('-') || parsePoint("", args[0]))) {
      point = args[0];
      args = args.subspan(1);
    }
  }
  FlagSet fs("mouse");
  auto conn = ctx.addConnFlags(fs);
  auto* button = fs.String("button", "left", "down, up: boton left, right o middle");
  auto* steps = fs.Int("steps", 1, "move: movimientos intermedios hasta el punto", 1, 1000);
  auto* at = fs.String("at", "", "wheel: punto X,Y de la ventana donde girar la rueda (vacio = donde esta el puntero)");
  auto element = addElementFlags(ctx, fs, "wheel: selector CSS del elemento sobre el que girar la rueda");
  auto* timeout = ctx.addActionTimeout(fs);
  // The words not given first: the operation, then its point.
  size_t left = (op.empty() ? 1 : 0) + (point.empty() ? 1 : 0);
  if (int st = ctx.parse(fs, args, left); st >= 0) return st;
  std::vector<std::string> words(fs.Args().begin(), fs.Args().end());
  if (op.empty() && !words.empty()) {
    op = words.front();
    words.erase(words.begin());
  }
  if (op != "move" && op != "down" && op != "up" && op != "wheel") {
    return ctx.usageError("mouse: falta la operacion: move X,Y, down, up o wheel DX,DY{}",
                          op.empty() ? "" : fmt::format(", no {}", quote(op)));
  }
  const bool pointed = op == "move" || op == "wheel";
  if (!words.empty()) {
    if (!point.empty()) return ctx.usageError("mouse {}: argumento inesperado: {}", op, quote(words.front()));
    point = words.front();
  }
  if (!pointed && !point.empty()) return ctx.usageError("mouse {}: argumento inesperado: {}", op, quote(point));
  std::pair<double, double> xy{};
  if (pointed) {
    if (point.empty()) return ctx.usageError("mouse {}: falta el punto {}", op, op == "move" ? "X,Y" : "DX,DY");
    auto p = parsePoint("", point);
    if (!p) {
      return ctx.usageError("mouse {}: el punto debe ser {} (no {})", op, op == "move" ? "X,Y" : "DX,DY", quote(point));
    }
    xy = *p;
  }
  // Each flag belongs to its operations.
  struct Owned {
    const char* flag;
    bool ok;
    const char* owner;
  } owned[] = {
      {"button", op == "down" || op == "up", "de down y up"},
      {"steps", op == "move", "de move"},
      {"at", op == "wheel", "de wheel"},
      {"selector", op == "wheel", "de wheel"},
      {"ref", op == "wheel", "de wheel"},
      {"timeout", op == "wheel", "de wheel con --selector o --ref"},
  };
  for (const auto& o : owned) {
    if (!o.ok && fs.isSet(o.flag)) return ctx.usageError("mouse {}: --{} es {}", op, o.flag, o.owner);
  }
  // The other ways of naming wheel's element too.
  for (const char* flag : {"role", "name", "exact", "label", "placeholder", "alt", "title", "test-id"}) {
    if (op != "wheel" && fs.isSet(flag)) return ctx.usageError("mouse {}: --{} es de wheel", op, flag);
  }
  auto b = parseButton(*button);
  if (!b) return ctx.usageError("mouse {}: {}", op, b.error().message());
  if (int st = checkElementFlags(ctx, element, false); st >= 0) return st;
  std::optional<std::pair<double, double>> where;
  if (!at->empty()) {
    if (!element.target.empty()) return ctx.usageError("mouse wheel: --at y --selector o --ref no se combinan");
    auto p = parsePoint("at", *at);
    if (!p) return ctx.usageError("mouse wheel: {}", p.error().message());
    where = *p;
  }

  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  HeldInput& input = ctx.link(conn)->held();
  Status r;
  if (op == "move") {
    r = input.mouseMove(c, xy.first, xy.second, static_cast<int>(*steps));
  } else if (op == "down" || op == "up") {
    r = input.mouseButton(c, *b, op == "down");
  } else if (!element.target.empty()) {
    r = CdpWheelOver(c, input, element.locator(), xy.first, xy.second, secondsToDuration(*timeout));
  } else {
    if (where) r = input.mouseMove(c, where->first, where->second);
    if (r) r = input.wheel(c, xy.first, xy.second);
  }
  if (!r) return ctx.fail("mouse {}: {}", op, r.error().message());
  return 0;
}

}  // namespace brovik
