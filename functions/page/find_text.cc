// Finding an element by the text the user reads, and clicking it.

#include "functions/page/find_text.h"

#include <fmt/format.h>

#include "functions/page/element_js.h"
#include "functions/page/find_text_js.h"
#include "functions/page/world.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// Finds an element by its visible text with one script run in the page, which gives back either a
// selector (CdpFindByText) or the element itself for an action (byText, which CdpClickText uses).
// Both send the same payload except for its element flag. CdpFindByText enters the frame itself,
// while CdpClickText wraps the locator with inFrame and leaves search and click to clickElement.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// kFindByText with the selector search it checks its selectors with.
const std::string& findByTextScript() {
  // Built once, on first use. The mark has to occur in kFindByText: with npos as position, replace
  // would throw std::out_of_range.
  static const std::string script = [] {
    std::string s(kFindByText);
    s.replace(s.find(kQuerySelectorMark), kQuerySelectorMark.size(), kQuerySelector);
    return s;
  }();
  return script;
}

// The script's argument; the texts are views into text and opts.
JsonValue findPayload(std::string_view text, const FindByTextOpts& opts, bool element) {
  return JsonValue::object({
      {"text", JsonValue::string(text)},
      {"tag", JsonValue::string(opts.Tag)},
      {"exact", JsonValue::boolean(opts.Exact)},
      {"cs", JsonValue::boolean(opts.CaseSensitive)},
      {"element", JsonValue::boolean(element)},
  });
}

}  // namespace

Result<std::string> CdpFindByText(CDPConn* conn, std::string_view text, FindByTextOpts opts) {
  if (!conn) return fail("cdp find by text: conexion nula");
  // Only a truly empty text is refused here. Blanks alone pass, and the script trims them to
  // nothing and answers that nothing was found.
  if (text.empty()) return fail("cdp find by text: texto vacio");
  PageWorld top(conn);
  auto in = enterFrame(top, opts.frame);
  if (!in) return fail("cdp find by text: ", in.error());
  auto found = (*in)->call(findByTextScript(), {findPayload(text, opts, false)});
  if (!found) return fail("cdp find by text: ", found.error());
  std::string_view sel = trimSpace(found->str());
  // No match is a success with an empty string, not an error.
  if (sel.empty() || sel == "<nil>") return std::string();
  return std::string(sel);
}

Locator byText(std::string_view text, const FindByTextOpts& opts) {
  Locator loc;
  loc.name = fmt::format("con texto {}", quote(text));
  loc.notFound = fmt::format("no se encontro elemento con texto {} (tag={} exact={})", quote(text), quote(opts.Tag),
                             opts.Exact);
  // The closure keeps its own copy of the text, since the locator can outlive the view passed in;
  // the payload's views then point into that copy.
  loc.find = [text = std::string(text), opts](PageWorld& world, Deadline deadline) {
    auto found = world.callElement(findByTextScript(), {findPayload(text, opts, true)}, deadline);
    if (!found) return Result<std::optional<ElementHandle>>(fail("cdp find by text: ", found.error()));
    return found;
  };
  loc.findErrorsNamed = false;
  return loc;
}

Status CdpClickText(CDPConn* conn, std::string_view text, FindByTextOpts opts, const ClickOpts& click) {
  if (!conn) return fail("cdp click text: conexion nula");
  if (text.empty()) return fail("cdp click text: cdp find by text: texto vacio");
  PageWorld world(conn);
  // byText does not use opts.frame, so a frame takes effect only through this wrapping.
  Locator loc = opts.frame.empty() ? byText(text, opts) : inFrame(byText(text, opts), opts.frame);
  if (auto st = clickElement(world, loc, click); !st) return fail("cdp click text: ", st.error());
  return {};
}

}  // namespace brovik
