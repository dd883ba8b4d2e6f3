// click and type against a real headless Chromium; the fixture pages
// record what reaches them, read back with evaluate.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

class Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args);
  }
  static std::string eval(const std::string& js) {
    RunResult r = run({"evaluate", "--js", js});
    return r.status == 0 ? r.out.substr(0, r.out.size() - 1) : "error: " + r.err;
  }
  void open(const std::string& page) {
    ASSERT_EQ(run({"navigate", "--url", server.url(page)}).status, 0) << page;
  }
  // Runs a command that must succeed silently.
  static void quiet(std::vector<std::string> args) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
  }
  HttpServer server{serveFixture};
};

TEST_F(Input, ClickPressesAndReleasesAtTheCentre) {
  open("/input-click.html");
  // The box spans 10.5..110.5 by 30.25..71.25; the selector carries a
  // double quote and a backslash into the page's script.
  quiet({"click", "--selector", "#target[data-k='q\"\\\\']"});
  EXPECT_EQ(eval("events.join('|')"), "pointerdown target 60.5,50.75|pointerup target 60.5,50.75|click target");

  // An element without a layout box is clicked at (0, 0).
  quiet({"click", "--selector", "#hidden"});
  EXPECT_EQ(eval("events.slice(3).join('|')"), "pointerdown corner 0,0|pointerup corner 0,0|click corner");
}

TEST_F(Input, ClickGoesToThePointMeasuredBeforeTheScroll) {
  open("/input-scroll.html");
  ASSERT_EQ(eval("scrollY"), "0");
  quiet({"click", "--selector", "#far"});
  // The element was scrolled to the middle of the viewport, but the press
  // landed where its centre was before, far below the visible area.
  EXPECT_EQ(eval("events.join('|')"), "pointerdown HTML 100,3010|pointerup HTML 100,3010|click HTML");
  std::string offset = eval("Math.abs(far.getBoundingClientRect().top + 10 - innerHeight / 2)");
  EXPECT_LE(std::atof(offset.c_str()), 1.0) << offset;
  EXPECT_NE(eval("scrollY"), "0");
}

TEST_F(Input, ClickFailures) {
  open("/input-click.html");
  struct Case {
    std::string selector, err;
  } cases[] = {
      {"#nope", "brovik: click: cdp click: elemento \"#nope\" no encontrado en el DOM\n"},
      {"div >> \"x\"", "brovik: click: cdp click: obtener coordenadas de \"div >> \\\"x\\\"\": "
                      "cdp evaluate: excepcion JS: Uncaught\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"click", "--selector", c.selector});
    EXPECT_EQ(r.out, "") << c.selector;
    EXPECT_EQ(r.err, c.err) << c.selector;
    EXPECT_EQ(r.status, 1) << c.selector;
  }
  // Neither reached the page.
  EXPECT_EQ(eval("events.length"), "0");
}

TEST_F(Input, TypeSendsEachCharacterToTheFocusedElement) {
  open("/input-type.html");
  ASSERT_EQ(eval("document.getElementById('line').focus()"), "undefined");
  quiet({"type", "--text", "Ab1 z"});
  quiet({"type", "--text", "h\xc3\xa9"});
  quiet({"type", "--text", "\xff"});
  EXPECT_EQ(eval("document.getElementById('line').value"), "Ab1 zh\xc3\xa9\xef\xbf\xbd");
  // One key press per character: hé arrives as two keys, the lone byte as
  // the replacement character.
  EXPECT_EQ(eval("JSON.stringify(keys)"), "[\"A\",\"b\",\"1\",\" \",\"z\",\"h\",\"\xc3\xa9\",\"\xef\xbf\xbd\"]");

  // A newline goes out as a key of its own.
  ASSERT_EQ(eval("keys = []; document.getElementById('area').focus()"), "undefined");
  quiet({"type", "--text", "x\ny"});
  EXPECT_EQ(eval("JSON.stringify(keys)"), "[\"x\",\"\\n\",\"y\"]");
  std::string area = eval("document.getElementById('area').value");
  EXPECT_TRUE(area.starts_with("x") && area.ends_with("y")) << area;
}

}  // namespace
}  // namespace brovik::e2e
