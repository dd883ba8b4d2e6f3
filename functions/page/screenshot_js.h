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

// The page's state before a capture, as "<visibilityState> <enlarged>":
// whether the page is shown ("visible") or in the background ("hidden",
// where it paints nothing), and whether its view is larger than its
// window (true), as a capture beyond the viewport that never finished
// leaves it. The sizes of a page in the background are not reliable.
// The size the page sees its view at, "<innerWidth>x<innerHeight>".
inline constexpr std::string_view kViewSize = "innerWidth + 'x' + innerHeight";

inline constexpr std::string_view kCaptureState =
    "document.visibilityState + ' ' + (outerWidth > 0 && outerHeight > 0 && "
    "(innerWidth > outerWidth || innerHeight > outerHeight))";

}  // namespace brovik
