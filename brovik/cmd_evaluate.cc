// evaluate and get-html.

#include "brovik/cli.h"
#include "functions/page/evaluate.h"

namespace brovik {

// Runs a JavaScript expression in the page, or prints the page's HTML, on standard output. Both
// commands resolve --frame to a scope after connecting, and pass its session and context to the
// call that does the work, so they act on the chosen frame.
int cmdEvaluate(Ctx& ctx, Args args) {
  FlagSet fs("evaluate");
  auto conn = ctx.addConnFlags(fs);
  auto* js = fs.String("js", "", "expresion JavaScript (obligatorio)");
  auto* json = fs.Bool("json", false, "imprimir el resultado como JSON exacto (JSON.stringify de la pagina)");
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (js->empty()) return ctx.fail("--js obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  auto scope = frameScope(c, ctx.frame());
  if (!scope) return ctx.fail("evaluate: {}", scope.error().message());
  if (*json) {
    // undefined (and whatever JSON.stringify leaves out) prints nothing.
    auto text = CdpEvaluateJson(scope->session, *js, std::nullopt, scope->in);
    // Two levels are tested: the outer one is a failed evaluation, the inner one a result without
    // JSON text. The second still ends with status 0, and no empty line is printed for it.
    if (!text) return ctx.fail("evaluate: {}", text.error().message());
    if (*text) ctx.out(**text + "\n");
    return 0;
  }
  auto result = CdpEvaluate(scope->session, *js, std::nullopt, scope->in);
  if (!result) return ctx.fail("evaluate: {}", result.error().message());
  ctx.out(result->str());
  ctx.out("\n");
  return 0;
}

// The HTML goes out exactly as returned, with no line break added, unlike the result of evaluate.
// Saved output therefore holds nothing the page call did not give.
int cmdGetHTML(Ctx& ctx, Args args) {
  FlagSet fs("get-html");
  auto conn = ctx.addConnFlags(fs);
  auto* doctype = fs.Bool("doctype", false, "empezar por la linea del doctype (la pagina guardada se abre en el mismo modo)");
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  auto scope = frameScope(c, ctx.frame());
  if (!scope) return ctx.fail("get-html: {}", scope.error().message());
  auto html = CdpGetHTML(scope->session, *doctype, scope->in);
  if (!html) return ctx.fail("get-html: {}", html.error().message());
  ctx.out(html->str());
  return 0;
}

}  // namespace brovik
