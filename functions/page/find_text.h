// Finding an element by the text the user reads, and clicking it.
#pragma once

#include <string>
#include <string_view>

#include "functions/page/element.h"
#include "functions/page/input.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct FindByTextOpts {
  std::string Tag;             // CSS selector restricting the candidates; "" admits every element
  bool Exact = false;          // whole normalised text equal instead of containing the text
  bool CaseSensitive = false;  // compare without lower-casing
  FramePath frame{};           // the frame searched (empty: the main document)
};

// A CSS selector for the first element, in the document and its open
// shadow roots, whose visible text matches and none of whose element
// children matches; "" when no element qualifies (kFindByText has every
// rule). Only elements the page shows count: rendered (with a client
// rectangle) and not visibility:hidden; the text of scripts, styles, the
// title, templates and noscript never matches. The selector names that
// element for click, wait-element and the other subcommands that take
// one (in opts.frame, within that frame's document). conn may be null.
Result<std::string> CdpFindByText(CDPConn* conn, std::string_view text, FindByTextOpts opts);

// The element CdpFindByText finds, for an action.
Locator byText(std::string_view text, const FindByTextOpts& opts);

// Finds the element as CdpFindByText does and clicks it as click does,
// waiting up to opts' timeout for both (clickElement).
Status CdpClickText(CDPConn* conn, std::string_view text, FindByTextOpts opts, const ClickOpts& click = {});

}  // namespace brovik
