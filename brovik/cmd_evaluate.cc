// evaluate and get-html.

#include "brovik/cli.h"
#include "functions/browser/cdp_evaluate.h"

namespace brovik {

void cmdEvaluate(Args args) {
  FlagSet fs("evaluate");
  auto conn = addConnFlags(fs);
  auto* js = fs.String("js", "", "expresion JavaScript (obligatorio)");
  parseFlags(fs, args);
  if (js->empty()) dieF("--js obligatorio");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  auto result = CdpEvaluate(c, *js);
  if (!result) dieF("evaluate: {}", result.error().message());
  out(result->str());
  out("\n");
}

void cmdGetHTML(Args args) {
  FlagSet fs("get-html");
  auto conn = addConnFlags(fs);
  parseFlags(fs, args);
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  auto html = CdpGetHTML(c);
  if (!html) dieF("get-html: {}", html.error().message());
  out(html->str());
}

}  // namespace brovik
