// screenshot --annotate against a real headless Chromium: the ref labels
// are on the image, and the page is as it was.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Annotate : public BrowserTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brovik-annotate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    unlink((dir + "/a.png").c_str());
    unlink((dir + "/p.png").c_str());
    rmdir(dir.c_str());
  }
  // The pixel at x,y of an image file (rrggbb), as the browser decodes it
  // on a page of the server's origin.
  std::string pixel(const std::string& file, int x, int y) {
    {
      std::ifstream in(file);
      std::stringstream s;
      s << in.rdbuf();
      std::lock_guard lk(mu);
      image = s.str();
    }
    return eval("new Promise((ok, no) => { const i = new Image(); i.onload = () => { const c = "
                "document.createElement('canvas'); c.width = i.width; c.height = i.height; const g = "
                "c.getContext('2d'); g.drawImage(i, 0, 0); ok(Array.from(g.getImageData(" +
                std::to_string(x) + ", " + std::to_string(y) +
                ", 1, 1).data.slice(0, 3), v => v.toString(16).padStart(2, '0')).join('')); }; i.onerror = () => "
                "no(new Error('imagen ilegible')); i.src = '/shot.png?' + Math.random(); })");
  }
  std::string dir;
  std::mutex mu;
  std::string image;
  HttpServer server{[this](const HttpRequest& req) {
    if (req.path == "/shot.png") {
      HttpResponse r;
      r.contentType = "image/png";
      std::lock_guard lk(mu);
      r.body = image;
      return r;
    }
    return serveFixture(req);
  }};
};

TEST_F(Annotate, LabelsOnTheImageThePageUntouched) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/annotate.html")}).status, 0);
  std::string before = eval("document.documentElement.outerHTML");
  RunResult r = run({"screenshot", "--annotate", "--out", dir + "/a.png"});
  EXPECT_EQ(r.out, dir + "/a.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("document.documentElement.outerHTML") == before, true);
  ASSERT_EQ(run({"screenshot", "--out", dir + "/p.png"}).status, 0);
  // The label's yellow at the button's top left corner, inside its
  // border; the page's own white there without it.
  EXPECT_EQ(pixel(dir + "/a.png", 22, 32), "ffeb3b");
  EXPECT_EQ(pixel(dir + "/p.png", 22, 32), "ffffff");
}

}  // namespace
}  // namespace brovik::e2e
