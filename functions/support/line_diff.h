// The differences between two texts, line by line, in unified-diff form.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

// The unified diff that turns `before` into `after`: the header lines
// "--- <beforeName>" and "+++ <afterName>", then one hunk per run of
// changes with up to `context` unchanged lines around it ("@@ -l,n +l,n
// @@", then " " unchanged, "-" removed and "+" added lines). The edit is
// a shortest one while the texts differ in at most a few thousand lines;
// beyond that every line from the first to the last difference counts as
// removed and added. A missing line break at the end of either text is
// not a difference. Equal texts give "".
std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view beforeName,
                        std::string_view afterName, int context = 3);

}  // namespace brovik
