// What the drag family runs in the page (in brovik's own world); it
// watches for the drop with the input family's dispatchSeen.
#pragma once

#include <string_view>

namespace brovik {

// function(), `this` the element: whether pressing it and moving starts
// an HTML drag (it or an element around it is draggable: draggable=true,
// an image, a link), rather than a drag the page follows with pointer
// events.
inline constexpr std::string_view kDraggable = R"JS(function() {
  for (var n = this; n; n = n.assignedSlot || n.parentElement || (n.parentNode && n.parentNode.host) || null) {
    if (n.draggable) return true;
  }
  return false;
})JS";

}  // namespace brovik
