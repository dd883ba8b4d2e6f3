// Mouse clicks and hovering on elements, choosing an option of a select,
// typing and pressing keys in the focused element.
#pragma once

#include <chrono>
#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/page/element.h"
#include "functions/page/keys.h"
#include "functions/support/error.h"

namespace brovik {

// How a click is made.
struct ClickOpts {
  // How long the element may take to become actionable; zero checks once.
  std::chrono::nanoseconds timeout{};
};

// Clicks the element the locator names, as a user would: waits until it
// is actionable (waitActionable: scrolled to the middle of the view,
// stable, enabled, not covered), then moves the pointer to the middle of
// its first visible part, presses and releases the left button there.
// Nothing is sent to the mouse before the checks pass. The errors are
// those of the wait, or the mouse event that failed ("mouseup: ...").
Status clickElement(PageWorld& world, const Locator& loc, const ClickOpts& opts);

// Clicks the element the CSS selector names (bySelector). conn may be
// null.
Status CdpClick(CDPConn* conn, std::string_view selector, const ClickOpts& opts = {});

// Moves the pointer onto the element as a click would before pressing
// (the same checks, except that a disabled control may be hovered; the
// same point), and sends only that mouse move: :hover styles apply and
// mouseover, mouseenter and mousemove fire. conn may be null.
Status CdpHover(CDPConn* conn, std::string_view selector, std::chrono::nanoseconds timeout = {});

// Chooses the first option whose value is `value` in the <select> the CSS
// selector names, once it is shown and enabled (waiting up to `timeout`),
// as a user picking it would: it becomes the one selected option, then
// input and change fire once each (bubbling). When it already was the one
// selected option nothing changes and nothing fires. An element that is
// not a select, a disabled option and no option of that value are
// errors. conn may be null.
Status CdpSelectOption(CDPConn* conn, std::string_view selector, std::string_view value,
                       std::chrono::nanoseconds timeout = {});

// Types text into whatever has the keyboard focus: one key press and
// release per character (each byte that is not valid UTF-8 types U+FFFD),
// with a 10 ms pause after each character. Characters of a US keyboard go
// out as its keys (keyForChar); a line break (LF, CR or CR LF) is the
// Enter key. conn may be null.
Status CdpTypeText(CDPConn* conn, std::string_view text);

// Presses a key combination in whatever has the keyboard focus: each
// modifier goes down in the order given, then the key goes down and up
// with the modifiers' bits, then the modifiers come up in reverse order.
// Modifiers pressed before a failure are released again (best effort).
// conn may be null.
Status CdpPressKey(CDPConn* conn, const KeyCombo& combo);

}  // namespace brovik
