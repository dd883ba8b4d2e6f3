#include "functions/page/evaluate.h"

namespace brovik {

// Returns the root element's outerHTML as evaluated in the page; a doctype before it is not
// included.
Result<EvalText> CdpGetHTML(CDPConn* conn) {
  if (!conn) return fail("cdp get html: conexion nula");
  auto html = CdpEvaluate(conn, "document.documentElement.outerHTML");
  if (!html) return fail("cdp get html: ", html.error());
  return html;
}

}  // namespace brovik
