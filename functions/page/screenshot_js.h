// What the screenshot family measures in the page; an element is
// measured as actions measure theirs (element.h).
#pragma once

#include <string_view>

namespace brovik {

// The page's size for a full-page capture, as "[height width]" in the
// text form: the scroll height, and the larger of the width the page is
// laid out at and its scroll width.
inline constexpr std::string_view kFullPageSize =
    "[document.documentElement.scrollHeight, "
    "Math.max(window.innerWidth, document.documentElement.scrollWidth)]";

}  // namespace brovik
