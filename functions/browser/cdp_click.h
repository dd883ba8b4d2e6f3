// Mouse clicks on elements and typing into the focused element.
#pragma once

#include <string_view>

#include "functions/browser/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// Clicks the first element the CSS selector matches: scrolls it to the
// middle of the view, measures the centre of its first client rectangle
// that has a width and a height, and sends a mouse move, a left-button
// press and a release there. An element with no such rectangle (not
// rendered, no size) is not clicked: an error, and no mouse event is sent.
// conn may be null.
Status CdpClick(CDPConn* conn, std::string_view selector);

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

}  // namespace brovik
