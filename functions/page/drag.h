// Dragging one element onto another, as a user's mouse does.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "functions/page/element.h"
#include "functions/page/input.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct DragOpts {
  // How long each element may take to become actionable; zero checks once.
  std::chrono::nanoseconds timeout{};
  // Where to drop, from the top left corner of the target's padding box
  // (inside its border, as Checks::position counts), in CSS pixels; none:
  // the middle of its first visible part.
  std::optional<std::pair<double, double>> position{};
};

// Drags the element `from` names onto the one `to` names: waits until the
// source can be hovered (shown, still, reached by the pointer), presses
// the left button on it, moves a little, waits for the target the same
// way (a page may show its drop zones only once a drag began), moves onto
// it in steps and releases there. A source that starts an HTML drag (it
// or an element around it is draggable) is dropped through the browser's
// drag and drop, the page's dragstart, dragenter, dragover and drop
// firing with its DataTransfer; the drop must reach the page, else
// "no hubo drop en \"#t\": la pagina no acepto el arrastre" (a target
// whose dragover does not accept it). Any other source is dragged with
// the mouse events alone (mousedown, mousemove with the button held,
// mouseup: sliders, sortable lists). The pointer and the keys held are
// `input`'s, and what the drag held is released also after a failure.
// conn may be null.
Status CdpDrag(CDPConn* conn, HeldInput& input, const Locator& from, const Locator& to, const DragOpts& opts);

}  // namespace brovik
