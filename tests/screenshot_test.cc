// screenshot against a real headless Chromium (window 1280x800).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "functions/transport/cdp_connect.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// "WxH" from the header of a PNG file, or what is wrong with it.
std::string pngSize(const std::string& path) {
  std::string b = readFile(path);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) {
    return "not a PNG (" + std::to_string(b.size()) + " bytes)";
  }
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
  };
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// The fixture pages, plus /shot.png: the image under inspection, so that a
// page of the same origin can draw it and read its pixels back.
class Site {
 public:
  Site()
      : server_([this](const HttpRequest& req) {
          if (req.path == "/shot.png") {
            HttpResponse r;
            r.contentType = "image/png";
            std::lock_guard lk(mu_);
            r.body = image_;
            return r;
          }
          return serveFixture(req);
        }) {}
  void setImage(std::string bytes) {
    std::lock_guard lk(mu_);
    image_ = std::move(bytes);
  }
  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  std::mutex mu_;
  std::string image_;
  HttpServer server_;
};

class Screenshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static RunResult run(std::vector<std::string> args, const std::string& cwd = "") {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    RunOptions o;
    o.cwd = cwd;
    return runBrovik(args, o);
  }
  static std::string eval(const std::string& js) {
    RunResult r = run({"evaluate", "--js", js});
    return r.status == 0 ? r.out.substr(0, r.out.size() - 1) : "error: " + r.err;
  }
  void open(const std::string& page) { ASSERT_EQ(run({"navigate", "--url", site.url(page)}).status, 0) << page; }

  // Size and corner pixels (top left, top right, bottom left, bottom right,
  // as rrggbb) of an image file, as the browser decodes it; or, given
  // points ("x,y x,y"), the pixels there instead of the corners.
  std::string inspect(const std::string& file, const std::string& points = "") {
    site.setImage(readFile(file));
    open("/index.html");
    return eval(R"(new Promise((ok, no) => {
      const i = new Image();
      i.onload = () => {
        const c = document.createElement("canvas");
        c.width = i.width;
        c.height = i.height;
        const g = c.getContext("2d");
        g.drawImage(i, 0, 0);
        const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3),
                                        v => v.toString(16).padStart(2, "0")).join("");
        const at = ")" + points + R"(".split(" ").filter(p => p).map(p => p.split(",").map(Number));
        const where = at.length ? at : [[0, 0], [i.width - 1, 0], [0, i.height - 1], [i.width - 1, i.height - 1]];
        ok(i.width + "x" + i.height + " " + where.map(([x, y]) => px(x, y)).join(" "));
      };
      i.onerror = () => no(new Error("imagen ilegible"));
      i.src = "/shot.png?" + Math.random();
    }))");
  }

  Site site;
  TempDir dir;
};

TEST_F(Screenshot, ViewportToAFileInTheWorkingDirectory) {
  open("/shot-tall.html");
  std::string viewport = eval("innerWidth + 'x' + innerHeight");
  ASSERT_EQ(viewport.substr(0, 5), "1280x");
  RunResult r = run({"screenshot", "--out", "shot.png"}, dir.path());
  EXPECT_EQ(r.out, "shot.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pngSize(dir.file("shot.png")), viewport);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("shot.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~currentUmask());
  // The top of the page: the green band, then red; the scrollbar on the right.
  std::string seen = inspect(dir.file("shot.png"));
  EXPECT_TRUE(seen.starts_with(viewport + " 00ff00 ")) << seen;
}

// A full page is the whole scroll height at the layout width: nothing cut
// off below, no blank band beside. A page wider than the window is taken
// across its whole scroll width.
TEST_F(Screenshot, FullPageCoversTheScrollHeight) {
  struct Case {
    std::string page;
    std::string scrollTo;  // script run before the capture
    std::string height;
    std::string width;
    std::string corners;  // top left, top right, bottom left, bottom right
  } cases[] = {
      {"/shot-tall.html", "", "3040", "1280", "00ff00 00ff00 0000ff 0000ff"},
      // The capture starts at the top of the document wherever it is scrolled.
      {"/shot-tall.html", "scrollTo(0, 1000)", "3040", "1280", "00ff00 00ff00 0000ff 0000ff"},
      // The red block is 2500 pixels wide, the blue band below it only as
      // wide as the window.
      {"/shot-wide.html", "scrollTo(700, 300)", "1520", "2500", "ff0000 ff0000 0000ff ffffff"},
      {"/shot-short.html", "", "", "1280", "ff0000 ff0000 ffffff ffffff"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.page + " " + k.scrollTo);
    open(k.page);
    if (!k.scrollTo.empty()) eval(k.scrollTo);
    std::string height = eval("document.documentElement.scrollHeight");
    EXPECT_EQ(height, k.height.empty() ? eval("innerHeight") : k.height);
    std::string out = dir.file("full.png");
    RunResult r = run({"screenshot", "--out", out, "--full-page"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    EXPECT_EQ(pngSize(out), k.width + "x" + height);
    EXPECT_EQ(inspect(out), k.width + "x" + height + " " + k.corners);
  }
}

TEST_F(Screenshot, FullPageWithoutAScrollHeightStillCaptures) {
  open("/shot-throws.html");
  ASSERT_TRUE(eval("document.documentElement.scrollHeight").starts_with("error: ")) << "the fixture must throw";
  std::string out = dir.file("throws.png");
  RunResult r = run({"screenshot", "--out", out, "--full-page"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out + "\n");
  ASSERT_EQ(r.status, 0);
  // Without a clip the browser sizes the capture itself: still the whole
  // 2000 pixels of height.
  std::string size = pngSize(out);
  EXPECT_TRUE(size.ends_with("x2000")) << size;
}

TEST_F(Screenshot, FormatsAndQualities) {
  open("/shot-short.html");
  std::string viewport = eval("innerWidth + 'x' + innerHeight");
  struct Case {
    std::vector<std::string> flags;
    std::string magic;
  } cases[] = {
      {{"--format", "jpeg"}, "\xff\xd8\xff"},
      {{"--format", "jpeg", "--quality", "0"}, "\xff\xd8\xff"},
      {{"--format", "jpeg", "--quality", "150"}, "\xff\xd8\xff"},
      {{"--format", "jpeg", "--quality", "1"}, "\xff\xd8\xff"},
      {{"--format", "png", "--quality", "30"}, "\x89PNG"},
      {{"--format", "webp"}, "RIFF"},
  };
  for (const auto& k : cases) {
    std::string label;
    for (const auto& f : k.flags) label += f + " ";
    SCOPED_TRACE(label);
    // The name's extension plays no part.
    std::string out = dir.file("image.png");
    std::vector<std::string> args = {"screenshot", "--out", out};
    args.insert(args.end(), k.flags.begin(), k.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out).substr(0, k.magic.size()), k.magic);
    std::string seen = inspect(out);
    EXPECT_TRUE(seen.starts_with(viewport + " ")) << seen;
    open("/shot-short.html");
  }
}

TEST_F(Screenshot, FormatsTheBrowserRefuses) {
  for (std::string format : {"jpg", "JPEG", "gif"}) {
    std::string out = dir.file("refused.jpg");
    RunResult r = run({"screenshot", "--out", out, "--format", format, "--quality", "50"});
    EXPECT_EQ(r.out, "") << format;
    EXPECT_EQ(r.err, "brovik: screenshot: cdp screenshot: cdp Page.captureScreenshot: error -32602: Invalid image format\n")
        << format;
    EXPECT_EQ(r.status, 1) << format;
    struct stat st;
    EXPECT_NE(::stat(out.c_str(), &st), 0) << format;
  }
}

TEST_F(Screenshot, DirectoriesAndFiles) {
  open("/shot-short.html");
  // Missing levels are made, relative to the working directory.
  RunResult r = run({"screenshot", "--out", "a/b/c/shot.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a/b/c/shot.png\n");
  struct stat st;
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    ASSERT_EQ(::stat(dir.file(d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~currentUmask()) << d;
  }
  EXPECT_TRUE(pngSize(dir.file("a/b/c/shot.png")).starts_with("1280x"));

  // An existing file is replaced.
  {
    std::ofstream f(dir.file("old.png"));
    f << std::string(5 << 20, 'x');
  }
  r = run({"screenshot", "--out", dir.file("old.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(pngSize(dir.file("old.png")).starts_with("1280x"));
  ASSERT_EQ(::stat(dir.file("old.png").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 5 << 20);

  // A directory that cannot be made: a file stands in its way.
  { std::ofstream f(dir.file("plain")); }
  r = run({"screenshot", "--out", dir.file("plain/x/shot.png")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: screenshot: cdp screenshot: crear directorio: mkdir " + dir.file("plain") +
                       ": not a directory\n");
  EXPECT_EQ(r.status, 1);

  // A file that cannot be written: the name is a directory.
  r = run({"screenshot", "--out", dir.file("a/b")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: screenshot: cdp screenshot: guardar archivo: open " + dir.file("a/b") +
                       ": is a directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ScreenshotFlags, MissingOutEndsBeforeConnecting) {
  HttpServer devtools([](const HttpRequest&) { return HttpResponse{}; });
  for (std::vector<std::string> args : {std::vector<std::string>{"screenshot"},
                                        {"screenshot", "--out="},
                                        {"screenshot", "--full-page", "--format", "jpeg"}}) {
    args.push_back("--port");
    args.push_back(std::to_string(devtools.port()));
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brovik: --out obligatorio\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(devtools.requests().empty());
}

// The clip follows the window the page is laid out in, not a fixed width.
TEST(ScreenshotWindow, FullPageAtANarrowerWindowHasNoBlankBand) {
  Chromium narrow({"--window-size=900,700"});
  HttpServer server(serveFixture);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--port", narrow.portText()});
    return runBrovik(args);
  };
  ASSERT_EQ(run({"navigate", "--url", server.url("/shot-tall.html")}).status, 0);
  RunResult width = run({"evaluate", "--js", "innerWidth"});
  ASSERT_EQ(width.status, 0) << width.err;
  ASSERT_NE(width.out, "1280\n");
  TempDir dir;
  RunResult r = run({"screenshot", "--out", dir.file("narrow.png"), "--full-page"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pngSize(dir.file("narrow.png")), width.out.substr(0, width.out.size() - 1) + "x3040");
}

// A tab in the background paints nothing: its capture brings it to the
// front and ends. A capture beyond the viewport cut short by the end of
// its session leaves the view at the capture's size (the browser clears
// it neither with the session nor on request); the next screenshot gives
// the view its size back.
TEST(ScreenshotBackground, TabInTheBackgroundAndACaptureCutShort) {
  Chromium browser;
  HttpServer site(serveFixture);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--port", browser.portText()});
    return runBrovik(args);
  };
  auto openTab = [&](const std::string& path) {
    RunResult r = run({"new-tab", "--url", site.url(path)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string id = r.out.substr(3, r.out.find(' ') - 3);
    EXPECT_EQ(run({"wait-load", "--target", id}).status, 0);
    return id;
  };
  auto eval = [&](const std::string& id, const std::string& js) {
    RunResult r = run({"evaluate", "--target", id, "--js", js});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  };
  std::string back = openTab("/shot-tall.html");
  std::string front = openTab("/index.html");
  ASSERT_EQ(eval(back, "document.visibilityState"), "hidden");
  TempDir dir;
  RunResult r = run({"screenshot", "--full-page", "--target", back, "--out", dir.file("back.png")});
  EXPECT_EQ(r.out, dir.file("back.png") + "\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(pngSize(dir.file("back.png")), "1280x3040");
  EXPECT_EQ(eval(back, "document.visibilityState"), "visible");
  const std::string height = eval(back, "innerHeight");

  // Cut a capture short: the tab in the background again, a capture of
  // 24000 pixels asked for, and the session ended before its answer.
  ASSERT_EQ(run({"activate-tab", "--id", front}).status, 0);
  ASSERT_EQ(eval(back, "document.visibilityState"), "hidden");
  {
    auto c = CdpConnectWS("ws://127.0.0.1:" + browser.portText() + "/devtools/page/" + back,
                          Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(c.has_value()) << c.error().message();
    JsonValue params = JsonValue::object({
        {"format", JsonValue::string("png")},
        {"captureBeyondViewport", JsonValue::boolean(true)},
        {"clip", JsonValue::object({{"x", JsonValue::number(0)}, {"y", JsonValue::number(0)},
                                    {"width", JsonValue::number(1280)}, {"height", JsonValue::number(24000)},
                                    {"scale", JsonValue::number(1)}})},
    });
    (void)(*c)->sendCDP("Page.captureScreenshot", &params, Clock::now() + std::chrono::milliseconds(300));
  }
  std::string left;
  for (int i = 0; i < 100 && left != "24000"; i++) {
    left = eval(back, "innerHeight");
    if (left != "24000") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (left != "24000") GTEST_SKIP() << "this browser finished or undid the capture by itself: " << left;

  r = run({"screenshot", "--target", back, "--out", dir.file("after.png")});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(pngSize(dir.file("after.png")), "1280x" + height);
  EXPECT_EQ(eval(back, "innerHeight"), height);
  EXPECT_EQ(eval(back, "document.visibilityState"), "visible");
}

// An element's image is exactly its box, far down the page or taller than
// the window.
TEST_F(Screenshot, ElementBox) {
  struct Case {
    std::string selector, seen;  // size and corners
  } cases[] = {
      // A red top border on blue.
      {"#box", "200x100 ff0000 ff0000 0000ff 0000ff"},
      // A black bottom border on green, 1200 pixels high.
      {"#tall", "150x1200 00ff00 00ff00 000000 000000"},
  };
  for (const auto& c : cases) {
    open("/shot-element.html");
    std::string out = dir.file("element.png");
    RunResult r = run({"screenshot", "--out", out, "--selector", c.selector});
    EXPECT_EQ(r.err, "") << c.selector;
    ASSERT_EQ(r.status, 0) << c.selector;
    EXPECT_EQ(r.out, out + "\n");
    EXPECT_EQ(pngSize(out), c.seen.substr(0, c.seen.find(' '))) << c.selector;
    EXPECT_EQ(inspect(out), c.seen) << c.selector;
  }

  open("/shot-element.html");
  struct Bad {
    std::string selector, err;
  } bad[] = {
      {"#nope", "brovik: screenshot: cdp screenshot: elemento \"#nope\" no encontrado en el DOM\n"},
      {"#none", "brovik: screenshot: cdp screenshot: elemento \"#none\" no visible\n"},
  };
  for (const auto& b : bad) {
    RunResult r = run({"screenshot", "--out", dir.file("bad.png"), "--selector", b.selector});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, b.err);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(pngSize(dir.file("bad.png")), "not a PNG (0 bytes)");
}

// An element at a fractional place or turned keeps its edge pixels: the
// clip is rounded outwards (left and top down, right and bottom up).
TEST_F(Screenshot, ElementEdgesAreKept) {
  open("/shot-edges.html");
  std::string out = dir.file("edges.png");
  // 53x23 at (10.4, 20.6): painted over pixels 10..62 and 21..43, its
  // blue right and bottom borders last.
  RunResult r = run({"screenshot", "--out", out, "--selector", "#frac"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inspect(out, "52,12 51,12 20,23 20,22"), "54x24 0000ff ff0000 0000ff ff0000");
  // Turned 45 degrees: a box of about 70.7 pixels, whose corners' pixels
  // (the middle of each side of the image) are the element's.
  open("/shot-edges.html");
  r = run({"screenshot", "--out", out, "--selector", "#turned"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string edges = inspect(out, "71,36 36,71 0,36 36,0");
  EXPECT_TRUE(edges.starts_with("72x72 ")) << edges;
  EXPECT_EQ(edges.find("ffffff"), std::string::npos) << edges;
}

// --width and --height size the viewport for one capture; the page has
// its own size again afterwards, also after a capture that failed.
TEST_F(Screenshot, SizedViewport) {
  struct Case {
    std::vector<std::string> flags;
    std::string size;
  } cases[] = {
      {{"--width", "400", "--height", "300"}, "400x300"},
      {{"--width", "1500", "--height", "90"}, "1500x90"},
      // A full page is laid out at the width given.
      {{"--width", "500", "--height", "300", "--full-page"}, "500x3040"},
      // An element of the page laid out narrower: 600 pixels less the
      // scrollbar.
      {{"--width", "600", "--height", "400", "--selector", "div"}, "585x20"},
  };
  open("/shot-tall.html");
  const std::string before = eval("innerWidth + 'x' + innerHeight");
  for (const auto& c : cases) {
    std::string out = dir.file("sized.png");
    std::vector<std::string> args = {"screenshot", "--out", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.err, "") << c.size;
    ASSERT_EQ(r.status, 0) << c.size;
    EXPECT_EQ(pngSize(out), c.size);
    EXPECT_EQ(eval("innerWidth + 'x' + innerHeight"), before) << c.size;
  }
  RunResult r = run({"screenshot", "--out", dir.file("none.png"), "--width", "400", "--height", "300", "--selector",
                     "#nope"});
  EXPECT_EQ(r.err, "brovik: screenshot: cdp screenshot: elemento \"#nope\" no encontrado en el DOM\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("innerWidth + 'x' + innerHeight"), before);
}

}  // namespace
}  // namespace brovik::e2e
