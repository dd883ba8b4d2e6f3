// Finding an element by the text the user reads, and clicking it.

#include "functions/page/find_text.h"

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/page/find_text_js.h"
#include "functions/page/input.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> CdpFindByText(CDPConn* conn, std::string_view text, FindByTextOpts opts) {
  if (!conn) return fail("cdp find by text: conexion nula");
  if (text.empty()) return fail("cdp find by text: texto vacio");
  JsonValue payload = JsonValue::object({
      {"text", JsonValue::string(text)},
      {"tag", JsonValue::string(opts.Tag)},
      {"exact", JsonValue::boolean(opts.Exact)},
      {"cs", JsonValue::boolean(opts.CaseSensitive)},
  });
  auto found = CdpCallFunction(conn, kFindByText, {std::move(payload)});
  if (!found) return fail("cdp find by text: ", found.error());
  std::string_view sel = trimSpace(found->str());
  if (sel.empty() || sel == "<nil>") return std::string();
  return std::string(sel);
}

Status CdpClickText(CDPConn* conn, std::string_view text, FindByTextOpts opts) {
  if (!conn) return fail("cdp click text: conexion nula");
  auto sel = CdpFindByText(conn, text, opts);
  if (!sel) return fail("cdp click text: ", sel.error());
  if (sel->empty()) {
    return fail(fmt::format("cdp click text: no se encontro elemento con texto {} (tag={} exact={})", quote(text),
                            quote(opts.Tag), opts.Exact));
  }
  if (auto r = CdpClick(conn, *sel); !r) return fail(fmt::format("cdp click text: click sobre {}: ", quote(*sel)), r.error());
  return {};
}

}  // namespace brovik
