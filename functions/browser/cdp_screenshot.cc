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
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

// Lexical cleaning of a slash-separated path: no repeated slashes, no "."
// elements, ".." resolved against the element before it where there is
// one, no trailing slash except for the root; "" becomes ".".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t leadingUps = 0;  // ".." elements kept at the start of a relative path
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (parts.size() > leadingUps) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        leadingUps++;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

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

bool isDir(const std::string& path, bool follow) {
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

// The directory part of a path, cleaned: "a/b/c" for "a/b/c/shot.png",
// "." for a bare name, "/" for "/shot.png".
std::string pathDir(std::string_view path) {
  size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

// Creates dir and every missing parent with permission bits perm. An
// existing directory is fine; errors read "mkdir <path>: <reason>".
Status mkdirAll(const std::string& dir, unsigned perm) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(errnoError("mkdir " + dir, ENOTDIR));
  }
  // Make sure the parent exists first.
  size_t i = dir.size();
  while (i > 0 && dir[i - 1] == '/') i--;
  while (i > 0 && dir[i - 1] != '/') i--;
  if (i > 1) {
    size_t end = i;
    while (end > 1 && dir[end - 1] == '/') end--;
    if (auto st2 = mkdirAll(dir.substr(0, end), perm); !st2) return st2;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    int err = errno;
    // "a/." and the like, or a directory made meanwhile.
    if (isDir(dir, false)) return {};
    return std::unexpected(errnoError("mkdir " + dir, err));
  }
  return {};
}

// Writes data to path in one piece, creating the file with permission
// bits perm or truncating it. Errors read "open <path>: <reason>",
// "write <path>: <reason>" or "close <path>: <reason>".
Status writeWholeFile(const std::string& path, std::span<const char> data, unsigned perm) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errnoError("open " + path, errno));
  Status result;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(errnoError("write " + path, errno));
      break;
    }
    if (n == 0) {
      result = fail("short write");
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && result && errno != EINTR) result = std::unexpected(errnoError("close " + path, errno));
  return result;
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
    // exactly as wide as the clip, so the clip takes that width: narrower
    // would cut the page, wider would add a blank band. A failed or useless
    // evaluation (no positive numbers) only leaves the clip out.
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
