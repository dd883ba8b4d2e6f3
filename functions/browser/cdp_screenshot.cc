// Page.captureScreenshot to a file.
//
// The image passes through memory once: the Base64 text of the answer is
// decoded in place inside the received frame and written from there.

#include "functions/browser/cdp_screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <span>
#include <vector>

#include "functions/browser/cdp_evaluate.h"
#include "functions/support/crypto.h"
#include "functions/support/file.h"
#include "functions/support/json_parse.h"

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

}  // namespace

Status CdpScreenshot(CDPConn* c, std::string_view outputPath, CdpScreenshotOpts opts) {
  if (!c) return fail("cdp screenshot: conexion nula");
  const std::string format = opts.Format.empty() ? std::string("png") : opts.Format;
  const bool jpeg = format == "jpeg";
  int64_t quality = opts.Quality;
  if (jpeg && quality == 0) quality = 80;

  JsonObject members{
      {"format", JsonValue::string(format)},
      {"captureBeyondViewport", JsonValue::boolean(opts.FullPage)},
  };
  if (jpeg) members.push_back({"quality", JsonValue::number(static_cast<double>(quality))});
  if (opts.FullPage) {
    // The whole scroll height from the top of the document, whatever the
    // current scroll position, at scale 1. While capturing beyond the
    // viewport the browser keeps the page laid out at the window's width
    // (innerWidth: its scrollbars are hidden meanwhile) and makes the image
    // exactly as wide as the clip, so the clip takes that width, or the
    // page's scroll width where the page is wider: narrower would cut the
    // page, wider would add a blank band. A failed or useless evaluation
    // (no positive numbers) only leaves the clip out.
    auto size = CdpEvaluate(c, kFullPageExpression);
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

  auto reply = c->sendCDP("Page.captureScreenshot", &params);
  if (!reply) return fail("cdp screenshot: ", reply.error());
  const JsonValue* data = reply->root.find("data");
  if (!data || !data->isString()) return fail("cdp screenshot: campo data ausente en respuesta");

  // Decode where the text lies; only a text the document does not own
  // alone (or one that was unescaped elsewhere) is copied first.
  std::span<char> text = writableText(*reply, data->asString());
  std::string copy;
  if (text.empty() && !data->asString().empty()) {
    copy.assign(data->asString());
    text = std::span<char>(copy);
  }
  auto n = base64DecodeInPlace(text);
  if (!n) return fail("cdp screenshot: decodificar base64: ", n.error());
  std::span<const char> image(text.data(), *n);

  std::string path(outputPath);
  if (auto st = mkdirAll(pathDir(path), 0755); !st) return fail("cdp screenshot: crear directorio: ", st.error());
  if (auto st = writeWholeFile(path, image, 0644); !st) return fail("cdp screenshot: guardar archivo: ", st.error());
  return {};
}

}  // namespace brovik
