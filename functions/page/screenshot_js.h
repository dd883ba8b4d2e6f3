// What the screenshot family measures in the page.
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
inline constexpr std::string_view kCaptureState =
    "document.visibilityState + ' ' + (outerWidth > 0 && outerHeight > 0 && "
    "(innerWidth > outerWidth || innerHeight > outerHeight))";

// function(selector): the element's border box in document coordinates,
// and whether any of it lies outside the viewport, as the text
// "x y width height out" (out is 1 or 0); null when nothing matches,
// false when the box has no area.
inline constexpr std::string_view kElementBox = R"JS(function(selector) {
  var el = document.querySelector(selector);
  if (!el) return null;
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  var out = r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
  return [r.left + scrollX, r.top + scrollY, r.width, r.height, out ? 1 : 0].join(' ');
})JS";

}  // namespace brovik
