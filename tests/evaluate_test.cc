// evaluate and get-html against a real headless Chromium.

#include <gtest/gtest.h>

#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

class Evaluate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args);
  }
};

TEST_F(Evaluate, TextFormOfResults) {
  struct Case {
    std::string js;
    std::string out;
  } cases[] = {
      {"1+1", "2\n"},
      {"1000000", "1e+06\n"},
      {"1234567", "1.234567e+06\n"},
      {"999999", "999999\n"},
      {"0.1+0.2", "0.30000000000000004\n"},
      {"0.00001", "1e-05\n"},
      {"0.0001", "0.0001\n"},
      {"-0.5", "-0.5\n"},
      {"null", "<nil>\n"},
      {"undefined", "undefined\n"},
      {"var declared = 1", "undefined\n"},
      {"true", "true\n"},
      {"'true'", "true\n"},
      {"''", "\n"},
      {"({b: 1, a: [true, null, 'x']})", "map[a:[true <nil> x] b:1]\n"},
      {"({})", "map[]\n"},
      {"[]", "[]\n"},
      {"'one\\ntwo\\n'", "one\ntwo\n\n"},
      {"'caf\\u00e9 \\u{1F600} <&> \"q\"'", "caf\xc3\xa9 \xf0\x9f\x98\x80 <&> \"q\"\n"},
      {"'\\ud800'", "\xef\xbf\xbd\n"},
      {"Promise.resolve(5)", "5\n"},
      {"new Promise(r => setTimeout(() => r('late'), 100))", "late\n"},
      // Numbers JSON cannot hold, and BigInts, in their JavaScript text.
      {"1/0", "Infinity\n"},
      {"-1/0", "-Infinity\n"},
      {"0/0", "NaN\n"},
      {"-0", "-0\n"},
      {"42n", "42n\n"},
      {"2n ** 70n", "1180591620717411303424n\n"},
      {"Promise.resolve(-1/0)", "-Infinity\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"evaluate", "--js", c.js});
    EXPECT_EQ(r.out, c.out) << c.js;
    EXPECT_EQ(r.err, "") << c.js;
    EXPECT_EQ(r.status, 0) << c.js;
  }
}

TEST_F(Evaluate, ExceptionsAndRejections) {
  struct Case {
    std::string js;
    std::string err;
  } cases[] = {
      // What was thrown follows the browser's line; the stack does not.
      {"throw new Error('boom')", "Uncaught Error: boom"},
      {"throw new Error('two\\nlines')", "Uncaught Error: two"},
      {"notDefinedThing.x", "Uncaught ReferenceError: notDefinedThing is not defined"},
      {"null.x", "Uncaught TypeError: Cannot read properties of null (reading 'x')"},
      {"syntax error here", "Uncaught SyntaxError: Unexpected identifier 'error'"},
      {"throw 'qwerty'", "Uncaught qwerty"},
      {"throw 7", "Uncaught 7"},
      {"throw 1/0", "Uncaught Infinity"},
      {"throw null", "Uncaught <nil>"},
      {"throw undefined", "Uncaught"},
      {"throw {a: 1}", "Uncaught Object"},
      // Rejected promises: the browser's line already names an error.
      {"Promise.reject(new Error('no'))", "Uncaught (in promise) Error: no"},
      {"Promise.reject(new TypeError('mal'))", "Uncaught (in promise) TypeError: mal"},
      {"Promise.reject(7)", "Uncaught (in promise) 7"},
      {"Promise.reject('nope')", "Uncaught (in promise) nope"},
      {"(async () => { await 0; undefinedCall(); })()", "Uncaught (in promise) ReferenceError: undefinedCall is not defined"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"evaluate", "--js", c.js});
    EXPECT_EQ(r.out, "") << c.js;
    EXPECT_EQ(r.err, "brovik: evaluate: cdp evaluate: excepcion JS: " + c.err + "\n") << c.js;
    EXPECT_EQ(r.status, 1) << c.js;
  }
}

TEST_F(Evaluate, GetHtmlIsExactlyTheOuterHtml) {
  HttpServer site(serveFixture);
  ASSERT_EQ(run({"navigate", "--url", site.url("/index.html")}).status, 0);
  RunResult expected = run({"evaluate", "--js", "document.documentElement.outerHTML"});
  RunResult html = run({"get-html"});
  EXPECT_EQ(html.status, 0);
  EXPECT_EQ(html.err, "");
  ASSERT_TRUE(expected.out.ends_with("\n"));
  EXPECT_EQ(html.out, expected.out.substr(0, expected.out.size() - 1));
  EXPECT_TRUE(html.out.starts_with("<html><head><title>brovik fixture</title>")) << html.out;
  EXPECT_TRUE(html.out.ends_with("</html>")) << html.out;
}

TEST_F(Evaluate, LargeResultsArriveWhole) {
  // About 3 MB of text with escapes in it (quotes, newlines, non-ASCII).
  RunResult r = run({"evaluate", "--js", "'\"x\\n\\u00e9'.repeat(700000)"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string unit = "\"x\n\xc3\xa9";
  ASSERT_EQ(r.out.size(), unit.size() * 700000 + 1);
  EXPECT_EQ(r.out.substr(0, unit.size() * 2), unit + unit);
  EXPECT_EQ(r.out.substr(r.out.size() - unit.size() - 1), unit + "\n");
}

}  // namespace
}  // namespace brovik::e2e
