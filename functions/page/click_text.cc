/*
 * Finds an element by its text and clicks it through the selector the search returned, putting its
 * own prefix before errors from either step.
 */
#include <fmt/format.h>

#include "functions/page/input.h"
#include "functions/page/find_text.h"
#include "functions/support/quote.h"

namespace brovik {

Status CdpClickText(CDPConn* conn, std::string_view text, FindByTextOpts opts) {
  if (!conn) return fail("cdp click text: conexion nula");
  auto sel = CdpFindByText(conn, text, opts);
  if (!sel) return fail("cdp click text: ", sel.error());
  // The search succeeded but matched nothing, so the message names what was sought.
  if (sel->empty()) {
    return fail(fmt::format("cdp click text: no se encontro elemento con texto {} (tag={} exact={})", quote(text),
                            quote(opts.Tag), opts.Exact));
  }
  if (auto r = CdpClick(conn, *sel); !r) return fail(fmt::format("cdp click text: click sobre {}: ", quote(*sel)), r.error());
  return {};
}

}  // namespace brovik
