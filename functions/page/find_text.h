// Finding an element by the text the user reads, and clicking it.
#pragma once

#include <string>
#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct FindByTextOpts {
  std::string Tag;             // CSS selector restricting the candidates; "" admits every element
  bool Exact = false;          // whole normalised text equal instead of containing the text
  bool CaseSensitive = false;  // compare without lower-casing
};

// A CSS selector for the first element in document order whose visible
// text matches and none of whose element children matches; "" when no
// element qualifies. Only elements the page shows count: rendered (with a
// client rectangle) and not visibility:hidden; the text of scripts,
// styles, the title, templates and noscript never matches. conn may be
// null.
Result<std::string> CdpFindByText(CDPConn* conn, std::string_view text, FindByTextOpts opts);

// Finds the element as CdpFindByText does and clicks it with CdpClick.
Status CdpClickText(CDPConn* conn, std::string_view text, FindByTextOpts opts);

}  // namespace brovik
