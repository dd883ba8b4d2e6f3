// focus and blur against a real headless Chromium; the fixture page
// records each focus change, and says where the focus is.

#include <gtest/gtest.h>

#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Focus : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/focus.html")}).status, 0); }
  static void fails(const std::vector<std::string>& args, const std::string& err, int status = 1) {
    RunResult r = run(args);
    std::string what;
    for (const auto& a : args) what += " " + a;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, err) << what;
    EXPECT_EQ(r.status, status) << what;
  }
  HttpServer server{serveFixture};
};

TEST_F(Focus, FocusMovesAndBlurTakesItAway) {
  quiet({"focus", "--selector", "#a"});
  EXPECT_EQ(eval("focused()"), "a");
  quiet({"focus", "--selector", "#b"});
  EXPECT_EQ(eval("focused()"), "b");
  // Inside an open shadow root.
  quiet({"focus", "--selector", "#inner"});
  EXPECT_EQ(eval("focused()"), "inner");
  quiet({"blur"});
  EXPECT_EQ(eval("focused()"), "body");
  // Nothing has the focus: nothing to do.
  quiet({"blur"});
  EXPECT_EQ(eval("focused()"), "body");
}

// While a session lasts its page counts as focused: the page sees each
// focus change as a user's would.
TEST_F(Focus, ThePageSeesTheEvents) {
  RunOptions opts;
  opts.input = "focus --selector #a\nfocus --selector #inner\nblur\nblur\nevaluate --js \"log.join('|')\"\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "focus a|blur a|focus inner|blur inner\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// blur with an element leaves the focus alone unless it is there.
TEST_F(Focus, BlurOfANamedElement) {
  quiet({"focus", "--selector", "#inner"});
  quiet({"blur", "--selector", "#a"});
  EXPECT_EQ(eval("focused()"), "inner");
  // The shadow host holds the focused field.
  quiet({"blur", "--selector", "#host"});
  EXPECT_EQ(eval("focused()"), "body");
}

TEST_F(Focus, ByRef) {
  RunResult snap = run({"snapshot", "--interactive"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  std::smatch m;
  // The outline's second text box is #b.
  std::regex box(R"(textbox \[ref=(e[0-9]+-[0-9a-f]{4})\])");
  std::vector<std::string> refs;
  for (std::sregex_iterator it(snap.out.begin(), snap.out.end(), box), end; it != end; ++it) refs.push_back((*it)[1]);
  ASSERT_GE(refs.size(), 2u) << snap.out;
  quiet({"focus", "--ref", refs[1]});
  EXPECT_EQ(eval("focused()"), "b");
  quiet({"blur", "--ref", refs[1]});
  EXPECT_EQ(eval("focused()"), "body");
}

TEST_F(Focus, Failures) {
  fails({"focus", "--selector", "#plain"}, "brovik: focus: cdp focus: elemento \"#plain\" no acepta el foco\n");
  fails({"focus", "--selector", "#gone", "--timeout", "0"}, "brovik: focus: cdp focus: elemento \"#gone\" no visible\n");
  fails({"focus", "--selector", "#nope", "--timeout", "0"},
        "brovik: focus: cdp focus: elemento \"#nope\" no encontrado en el DOM\n");
  fails({"blur", "--selector", "#nope", "--timeout", "0"},
        "brovik: blur: cdp blur: elemento \"#nope\" no encontrado en el DOM\n");
  // The page takes the focus back.
  quiet({"focus", "--selector", "#sticky"});
  fails({"blur"}, "brovik: blur: cdp blur: el foco sigue en <input id=\"sticky\">\n");
  EXPECT_EQ(eval("focused()"), "sticky");
  // Before connecting.
  fails({"focus"}, "brovik: --selector obligatorio\n");
  fails({"focus", "--selector", "#a", "--ref", "e1-abcd"}, "brovik: --selector y --ref no se combinan\n", 2);
  RunResult r = run({"blur", "--timeout", "-1"});
  EXPECT_TRUE(r.err.starts_with("invalid value \"-1\" for flag -timeout: value out of range\n")) << r.err;
  EXPECT_EQ(r.status, 2);
}

// Typed keys go where a batch's focus line put them, until blur.
TEST_F(Focus, InABatch) {
  RunOptions opts;
  opts.input = "focus --selector #b\ntype --text hi\nblur\nevaluate --js focused()+b.value\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "bodyhi\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace brovik::e2e
