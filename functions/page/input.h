// Mouse clicks and hovering on elements, choosing an option of a select,
// typing and pressing keys in the focused element.
#pragma once

#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/page/keys.h"
#include "functions/support/error.h"

namespace brovik {

// Clicks the first element the CSS selector matches: scrolls it to the
// middle of the view, measures the centre of its first client rectangle
// that has a width and a height, and sends a mouse move, a left-button
// press and a release there. An element with no such rectangle (not
// rendered, no size) is not clicked: an error, and no mouse event is sent.
// conn may be null.
Status CdpClick(CDPConn* conn, std::string_view selector);

// Moves the pointer onto the element as CdpClick would before pressing (the
// same scroll and the same point), and sends only that mouse move: :hover
// styles apply and mouseover, mouseenter and mousemove fire. conn may be
// null.
Status CdpHover(CDPConn* conn, std::string_view selector);

// Scrolls the first element the CSS selector matches to the middle of the
// view, at once; no error is reported (nothing matched, a bad selector):
// what measures the element afterwards finds out.
void scrollToElement(CDPConn* conn, std::string_view selector);

// Chooses the first option whose value is `value` in the <select> the CSS
// selector names, as a user picking it would: it becomes the one selected
// option, then input and change fire once each (bubbling). When it already
// was the one selected option nothing changes and nothing fires. A missing
// element, an element that is not a select, a disabled select or option,
// and no option of that value are errors. conn may be null.
Status CdpSelectOption(CDPConn* conn, std::string_view selector, std::string_view value);

// A click point in CSS pixels, relative to the viewport's top-left corner.
struct Coords {
  double x = 0;
  double y = 0;
};

// Reads the members x and y of a flat object text such as {"x":1.5,"y":2};
// missing members stay 0, other members are ignored but must hold numbers.
Result<Coords> parseCoords(std::string_view text);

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
