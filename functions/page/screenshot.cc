// Page.captureScreenshot to a file.
//
// The image passes through memory once: the Base64 text of the answer is
// decoded in place inside the received frame and written from there.

#include "functions/page/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "functions/page/element.h"
#include "functions/page/emulation.h"
#include "functions/page/evaluate.h"
#include "functions/page/screenshot_js.h"
#include "functions/page/snapshot.h"
#include "functions/page/world.h"
#include "functions/support/crypto.h"
#include "functions/support/file.h"
#include "functions/support/json_parse.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// A positive finite number.
bool parsePositive(std::string_view text, double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (!std::isfinite(v) || v <= 0) return false;
  out = v;
  return true;
}

// The page's size as the full-page evaluation gives it: "[height width]".
bool parseSize(std::string_view text, double& height, double& width) {
  if (!text.starts_with('[') || !text.ends_with(']')) return false;
  text = text.substr(1, text.size() - 2);
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  return parsePositive(text.substr(0, space), height) && parsePositive(text.substr(space + 1), width);
}

// The element's box in document coordinates once it is shown and stable
// (scrolled into view), rounded outwards to whole pixels so that an
// element at a fractional position or turned keeps its edge pixels, and
// whether any of it lies outside the viewport.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool outside = false;
};

Result<Box> elementBox(CDPConn* c, const ElementTarget& element, std::chrono::nanoseconds timeout) {
  PageWorld world(c);
  auto shown = waitActionable(world, locate(element), Checks{.scroll = true, .stable = true}, timeout, "medir");
  if (!shown) return std::unexpected(shown.error());
  const Placement& p = shown->at;
  double left = std::floor(p.left), top = std::floor(p.top);
  double right = std::ceil(p.left + p.width), bottom = std::ceil(p.top + p.height);
  bool outside = left < 0 || top < 0 || right > p.viewportWidth || bottom > p.viewportHeight;
  return Box{left + p.scrollX, top + p.scrollY, right - left, bottom - top, outside};
}

// Gives the page's view its window's size back: the browser keeps the
// size of a capture beyond the viewport that was cut short (its session
// ended first) and clears it neither with the session nor on request, but
// a change of the window's size sets the view anew. Best effort.
void restoreViewSize(CDPConn* c, Deadline deadline) {
  auto window = c->sendCDP("Browser.getWindowForTarget", nullptr, deadline);
  if (!window) return;
  const JsonValue* id = window->root.find("windowId");
  const JsonValue* bounds = jsonObj(&window->root, "bounds");
  const JsonValue* height = bounds ? bounds->find("height") : nullptr;
  if (!id || !id->isNumber() || !height || !height->isNumber()) return;
  for (double h : {height->asNumber() + 1, height->asNumber()}) {
    JsonValue params = JsonValue::object({
        {"windowId", JsonValue::number(id->asNumber())},
        {"bounds", JsonValue::object({{"height", JsonValue::number(h)}})},
    });
    if (!c->sendCDP("Browser.setWindowBounds", &params, deadline)) return;
  }
}

// Makes the page ready to be captured: a page in the background paints no
// frames, so that a capture would wait for one that never comes, and is
// brought to the front; a view left larger than its window by an earlier
// capture gets its size back. What fails here is left to the capture.
void readyToCapture(CDPConn* c, Deadline deadline) {
  auto state = CdpEvaluate(c, kCaptureState, deadline);
  if (!state) return;
  if (state->str().starts_with("hidden")) {
    if (!c->sendCDP("Page.bringToFront", nullptr, deadline)) return;
    state = CdpEvaluate(c, kCaptureState, deadline);
    if (!state) return;
  }
  if (state->str().ends_with(" true")) restoreViewSize(c, deadline);
}

// The labels of kRefLabel over the page while they are needed.
class RefLabels {
 public:
  explicit RefLabels(CDPConn* c) : world_(c) {}
  RefLabels(const RefLabels&) = delete;
  RefLabels& operator=(const RefLabels&) = delete;
  ~RefLabels() {
    if (drawn_ && !world_.conn()->connectionLost()) {
      (void)world_.callValue(kRemoveRefLabels, {}, Clock::now() + kCaptureTimeout);
    }
  }

  // Labels each element of the page's outline that has a ref.
  Status draw() {
    auto outline = CdpSnapshot(world_.conn(), SnapshotOpts{});
    if (!outline) return std::unexpected(outline.error());
    const Deadline deadline = Clock::now() + kCaptureTimeout;
    for (const OutlineNode& line : *outline) {
      const std::string& text = line.ref;
      if (text.empty()) continue;
      auto ref = parseRef(text);
      if (!ref) continue;
      auto node = world_.resolveNode(ref->node, deadline);
      if (!node) return std::unexpected(node.error());
      if (!*node) continue;
      drawn_ = true;
      if (auto r = world_.callValueOn(**node, kRefLabel, {JsonValue::string(text)}, deadline); !r) {
        return std::unexpected(r.error());
      }
    }
    return {};
  }

 private:
  PageWorld world_;
  bool drawn_ = false;
};

// Captures and writes the file, the viewport as it stands.
Status capture(CDPConn* c, std::string_view outputPath, const CdpScreenshotOpts& opts) {
  const std::string format = opts.Format.empty() ? std::string("png") : opts.Format;
  const bool jpeg = format == "jpeg";
  int64_t quality = opts.Quality;
  if (jpeg && quality == 0) quality = 80;

  // An element's box, at scale 1: beyond the viewport only when some of
  // it lies outside, so that one in view is taken as the page shows it.
  std::optional<Box> box;
  if (!opts.Selector.empty()) {
    auto b = elementBox(c, opts.Selector, opts.Timeout);
    if (!b) return fail("cdp screenshot: ", b.error());
    box = *b;
  }

  JsonObject members{
      {"format", JsonValue::string(format)},
      {"captureBeyondViewport", JsonValue::boolean(box ? box->outside : opts.FullPage)},
  };
  if (jpeg) members.push_back({"quality", JsonValue::number(static_cast<double>(quality))});
  if (box) {
    members.push_back({"clip", JsonValue::object({
                                   {"x", JsonValue::number(box->x)},
                                   {"y", JsonValue::number(box->y)},
                                   {"width", JsonValue::number(box->width)},
                                   {"height", JsonValue::number(box->height)},
                                   {"scale", JsonValue::number(1)},
                               })});
  } else if (opts.FullPage) {
    // The whole scroll height from the top of the document, whatever the
    // current scroll position, at scale 1. While capturing beyond the
    // viewport the browser keeps the page laid out at the window's width
    // (innerWidth: its scrollbars are hidden meanwhile) and makes the image
    // exactly as wide as the clip, so the clip takes that width, or the
    // page's scroll width where the page is wider: narrower would cut the
    // page, wider would add a blank band. A failed or useless evaluation
    // (no positive numbers) only leaves the clip out.
    auto size = CdpEvaluate(c, kFullPageSize);
    double h = 0, w = 0;
    if (size && parseSize(size->str(), h, w)) {
      members.push_back({"clip", JsonValue::object({
                                     {"x", JsonValue::number(0)},
                                     {"y", JsonValue::number(0)},
                                     {"width", JsonValue::number(w)},
                                     {"height", JsonValue::number(h)},
                                     {"scale", JsonValue::number(1)},
                                 })});
    }
  }
  JsonValue params = JsonValue::object(std::move(members));

  std::optional<RefLabels> labels;
  if (opts.Annotate) {
    labels.emplace(c);
    if (auto st = labels->draw(); !st) return fail("cdp screenshot: refs: ", st.error());
  }
  auto reply = c->sendCDP("Page.captureScreenshot", &params, Clock::now() + kCaptureTimeout);
  labels.reset();
  if (!reply) {
    // A capture cut short may leave the view at its size.
    if (!c->connectionLost()) restoreViewSize(c, Clock::now() + kCaptureTimeout);
    return fail("cdp screenshot: ", reply.error());
  }
  const JsonValue* data = reply->root.find("data");
  if (!data || !data->isString()) return fail("cdp screenshot: campo data ausente en respuesta");

  std::string spare;
  auto image = decodeBase64Text(*reply, data->asString(), spare);
  if (!image) return fail("cdp screenshot: decodificar base64: ", image.error());

  std::string path(outputPath);
  if (auto st = mkdirAll(pathDir(path), 0755); !st) return fail("cdp screenshot: crear directorio: ", st.error());
  if (auto st = writeWholeFile(path, *image, 0644); !st) return fail("cdp screenshot: guardar archivo: ", st.error());
  return {};
}

}  // namespace

Status CdpScreenshot(CDPConn* c, std::string_view outputPath, CdpScreenshotOpts opts) {
  if (!c) return fail("cdp screenshot: conexion nula");
  const bool sized = opts.Width != 0 || opts.Height != 0;
  if (sized && (opts.Width <= 0 || opts.Height <= 0)) {
    return fail(fmt::format("cdp screenshot: viewport {}x{} invalido", opts.Width, opts.Height));
  }
  readyToCapture(c, Clock::now() + kCaptureTimeout);
  if (!sized) return capture(c, outputPath, opts);

  // The size the page has before, which it sees again once the browser's
  // clearing has reached it: the browser answers the clearing first.
  auto before = viewSize(c, Clock::now() + kCaptureTimeout);

  JsonValue metrics = JsonValue::object({
      {"width", JsonValue::number(static_cast<double>(opts.Width))},
      {"height", JsonValue::number(static_cast<double>(opts.Height))},
      {"deviceScaleFactor", JsonValue::number(0)},
      {"mobile", JsonValue::boolean(false)},
  });
  if (auto r = c->sendCDP("Emulation.setDeviceMetricsOverride", &metrics); !r) {
    return fail("cdp screenshot: fijar viewport: ", r.error());
  }
  // The page gets its own size back whatever became of the capture (a
  // later command sees it).
  Status st = capture(c, outputPath, opts);
  auto cleared = clearMetrics(c, before, std::nullopt);
  if (st && !cleared) return fail("cdp screenshot: restablecer viewport: ", cleared.error());
  return st;
}

}  // namespace brovik
