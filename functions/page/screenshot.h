// Screenshots of the page, written to a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "functions/page/element.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct CdpScreenshotOpts {
  bool FullPage = false;  // the whole page rather than the visible viewport
  int64_t Quality = 0;    // JPEG quality, sent only with "jpeg"; 0 means 80
  std::string Format;     // image format name sent to the browser; "" means "png"
  ElementTarget Selector;   // when set (a selector or a ref), exactly the box of the element it names
  int64_t Width = 0;      // with Height: the viewport in CSS pixels for this capture; 0 keeps it
  int64_t Height = 0;
  // With a selector: how long the element may take to be shown and
  // stable; zero checks once.
  std::chrono::nanoseconds Timeout{};
  // Each element of the page's outline that has a ref labelled with its
  // ref (snapshot.h) on the image: the labels are put over the page just
  // before the capture and taken away right after it, whatever its end.
  bool Annotate = false;
};

// How long the capture itself may take (Page.captureScreenshot), and
// likewise the steps that make the page ready for it. A page that is
// shown is captured within a second or two, a long one in a few.
inline constexpr std::chrono::seconds kCaptureTimeout{30};

// Captures the page with Page.captureScreenshot and writes the decoded
// image to outputPath, creating its missing directories (0755) and the
// file (0644, truncated when it exists). A full page is captured from the
// top of the document down to its scroll height and from its left edge
// across the window's width, or across the page's scroll width when the
// page is wider than the window.
//
// With a selector, once the element is shown and stable (waitActionable,
// up to Timeout) it is scrolled to the middle of the view and the image
// covers its border box at scale 1, rounded outwards to whole pixels
// (beyond the viewport where the element does not fit in it); a missing
// element or one without an area is an error. With a width and a height the viewport is that size
// (Emulation.setDeviceMetricsOverride) during the capture, a full page
// then laid out at that width, and released afterwards, also when the
// capture failed (and by the browser when the session ends first).
//
// A page in the background is brought to the front first (it paints
// nothing while hidden), and a view an earlier capture left larger than
// its window (one cut short by the end of its process) gets its size
// back. The capture gives up after kCaptureTimeout, and then too the view
// gets its size back.
Status CdpScreenshot(CDPConn* c, std::string_view outputPath, CdpScreenshotOpts opts);

}  // namespace brovik
