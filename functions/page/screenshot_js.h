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
inline constexpr std::string_view kCaptureState =
    "document.visibilityState + ' ' + (outerWidth > 0 && outerHeight > 0 && "
    "(innerWidth > outerWidth || innerHeight > outerHeight))";

// function(text), `this` an element: draws a small label with the text
// at the top left corner of the element's box, in one layer of brovik's
// own over the page (a closed shadow root, so that the page's styles do
// not reach it), made at the first call. Returns whether the element has
// a box to label.
inline constexpr std::string_view kRefLabel = R"JS(function(text) {
  var r = this.getBoundingClientRect();
  if (!r.width && !r.height) return false;
  var layer = globalThis.brovikLabels;
  if (!layer || !layer.host.isConnected) {
    var host = document.createElement('brovik-labels');
    host.setAttribute('style', 'all: initial !important; position: absolute !important; left: 0 !important; ' +
                      'top: 0 !important; width: 0 !important; height: 0 !important; overflow: visible !important; ' +
                      'z-index: 2147483647 !important; pointer-events: none !important; display: block !important;');
    layer = host.attachShadow({mode: 'closed'});
    document.documentElement.appendChild(host);
    globalThis.brovikLabels = layer;
  }
  var l = document.createElement('span');
  l.textContent = text;
  l.style.cssText = 'position: absolute; left: ' + (r.left + scrollX) + 'px; top: ' + (r.top + scrollY) + 'px; ' +
                    'font: bold 11px/13px monospace; color: #000; background: #ffeb3b; border: 1px solid #000; ' +
                    'padding: 0 2px; white-space: nowrap;';
  layer.appendChild(l);
  return true;
})JS";

// function(): takes the layer of kRefLabel away, if there is one.
inline constexpr std::string_view kRemoveRefLabels = R"JS(function() {
  var layer = globalThis.brovikLabels;
  if (layer) layer.host.remove();
  globalThis.brovikLabels = null;
})JS";

}  // namespace brovik
