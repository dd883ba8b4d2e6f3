// evaluate and get-html against a real headless Chromium.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// Runs the command-line tool once per check against one shared Chromium and compares its standard
// output, standard error and exit status, mostly byte for byte. Tables of JavaScript snippets pin
// down how results and exceptions are printed, while the get-html tests serve pages from a local
// server. Each call goes through runBrovik separately, so the page left in the browser is the only
// thing that links one call to the next. A test about a certain page must therefore navigate first
// and read afterwards.
class Evaluate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  // The arguments are taken by value, so the port added here doesn't reach the caller's list. It
  // goes at the end because the subcommand has to stay first.
  RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args);
  }
};

// The table fixes the limits of plain notation: 999999 stays as it is but 1000000 becomes 1e+06,
// and 0.0001 stays but 0.00001 becomes 1e-05. Object keys come out sorted, so {b, a} prints a
// first. A lone surrogate becomes U+FFFD, the bytes ef bf bd. One newline is added even when the
// text already ends in one.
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

// Only the first line of a thrown error is kept: 'two\nlines' is reported as "Uncaught Error:
// two". A thrown undefined adds nothing after "Uncaught", and a plain object gives its class name,
// not its contents.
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
    // The prefix is the same for each case, so the table holds only what follows it.
    EXPECT_EQ(r.err, "brovik: evaluate: cdp evaluate: excepcion JS: " + c.err + "\n") << c.js;
    EXPECT_EQ(r.status, 1) << c.js;
  }
}

TEST_F(Evaluate, GetHtmlIsExactlyTheOuterHtml) {
  HttpServer site(serveFixture);
  ASSERT_EQ(run({"navigate", "--url", site.url("/index.html")}).status, 0);
  // The same page is read through evaluate to get the reference text. Nothing may navigate between
  // this call and get-html.
  RunResult expected = run({"evaluate", "--js", "document.documentElement.outerHTML"});
  RunResult html = run({"get-html"});
  EXPECT_EQ(html.status, 0);
  EXPECT_EQ(html.err, "");
  // evaluate ends its output with a newline and get-html does not. This makes sure that the one
  // character cut off below is that newline.
  ASSERT_TRUE(expected.out.ends_with("\n"));
  EXPECT_EQ(html.out, expected.out.substr(0, expected.out.size() - 1));
  // Fixed text at both ends catches the case where the two commands agree with each other but are
  // both wrong.
  EXPECT_TRUE(html.out.starts_with("<html><head><title>brovik fixture</title>")) << html.out;
  EXPECT_TRUE(html.out.ends_with("</html>")) << html.out;
}

TEST_F(Evaluate, LargeResultsArriveWhole) {
  // About 3 MB of text with escapes in it (quotes, newlines, non-ASCII).
  RunResult r = run({"evaluate", "--js", "'\"x\\n\\u00e9'.repeat(700000)"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string unit = "\"x\n\xc3\xa9";
  // The unit is 5 bytes, since the accented letter takes two in UTF-8, so 3,500,001 bytes are
  // expected with the final newline. A shorter result must stop the test here, because the start
  // position computed for the last substr could fall out of range.
  ASSERT_EQ(r.out.size(), unit.size() * 700000 + 1);
  EXPECT_EQ(r.out.substr(0, unit.size() * 2), unit + unit);
  EXPECT_EQ(r.out.substr(r.out.size() - unit.size() - 1), unit + "\n");
}

// --json: the value as the page's JSON.stringify writes it, exactly.
TEST_F(Evaluate, JsonAsJavaScriptWritesIt) {
  struct Case {
    std::string js;
    std::string out;
  } cases[] = {
      {"1000000", "1000000\n"},
      {"1234567.5", "1234567.5\n"},
      {"1e21", "1e+21\n"},
      {"0.0000001", "1e-7\n"},
      {"0.1+0.2", "0.30000000000000004\n"},
      {"null", "null\n"},
      {"true", "true\n"},
      {"'caf\\u00e9 <&> \"q\" \\\\ \\n \\u2028 \\u0007'", "\"caf\xc3\xa9 <&> \\\"q\\\" \\\\ \\n \xe2\x80\xa8 \\u0007\"\n"},
      {"({b: 1, a: [true, null, 'x', undefined], u: undefined, d: new Date(0)})",
       "{\"b\":1,\"a\":[true,null,\"x\",null],\"d\":\"1970-01-01T00:00:00.000Z\"}\n"},
      {"({toJSON() { return 'own'; }})", "\"own\"\n"},
      {"[]", "[]\n"},
      {"Promise.resolve({n: 1000000})", "{\"n\":1000000}\n"},
      // What JSON cannot hold, as the text form writes it, quoted.
      {"1/0", "\"Infinity\"\n"},
      {"0/0", "\"NaN\"\n"},
      {"-0", "\"-0\"\n"},
      {"2n ** 70n", "\"1180591620717411303424n\"\n"},
      // Nothing at all for undefined and what JSON.stringify leaves out.
      {"undefined", ""},
      {"var declared = 1", ""},
      {"(() => 1)", ""},
      {"Symbol('s')", ""},
  };
  // Status and standard error matter even where no output is expected: undefined prints nothing,
  // not even a newline, and still counts as success.
  for (const auto& c : cases) {
    RunResult r = run({"evaluate", "--json", "--js", c.js});
    EXPECT_EQ(r.out, c.out) << c.js;
    EXPECT_EQ(r.err, "") << c.js;
    EXPECT_EQ(r.status, 0) << c.js;
  }
  // JSON.stringify itself throws on a cycle, and that surfaces as an ordinary JavaScript exception
  // with nothing on standard output.
  RunResult cycle = run({"evaluate", "--json", "--js", "const o = {}; o.self = o; o"});
  EXPECT_EQ(cycle.out, "");
  // Only the start is compared, since the engine's message goes on to describe the cycle.
  EXPECT_TRUE(cycle.err.starts_with("brovik: evaluate: cdp evaluate: excepcion JS: Uncaught TypeError: Converting "
                                    "circular structure to JSON"))
      << cycle.err;
  EXPECT_EQ(cycle.status, 1);
  RunResult thrown = run({"evaluate", "--json", "--js", "throw new Error('no')"});
  EXPECT_EQ(thrown.err, "brovik: evaluate: cdp evaluate: excepcion JS: Uncaught Error: no\n");
  EXPECT_EQ(thrown.status, 1);
}

// --doctype: the doctype line first, so that the saved page opens in the
// same mode; a page without one is its HTML alone.
TEST_F(Evaluate, GetHtmlWithItsDoctype) {
  HttpServer site([](const HttpRequest& req) {
    HttpResponse r;
    if (req.path == "/legacy.html") {
      r.body = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
               "<title>legacy</title>";
    } else if (req.path == "/quirks.html") {
      r.body = "<title>quirks</title>";
    } else {
      // Other paths fall back to the shared fixtures, which is where /index.html comes from.
      r = serveFixture(req);
    }
    return r;
  });
  // An empty doctype means that --doctype must add nothing, not even a blank line. CSS1Compat is
  // what compatMode gives outside quirks mode, and BackCompat is quirks mode.
  struct Case {
    std::string path, doctype, mode;
  } cases[] = {
      {"/index.html", "<!DOCTYPE html>\n", "CSS1Compat"},
      {"/legacy.html",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n",
       "CSS1Compat"},
      {"/quirks.html", "", "BackCompat"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ASSERT_EQ(run({"navigate", "--url", site.url(c.path)}).status, 0);
    // Both forms are read from the same loaded page, so the doctype line is the only difference
    // allowed between them.
    RunResult plain = run({"get-html"});
    RunResult html = run({"get-html", "--doctype"});
    EXPECT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(html.out, c.doctype + plain.out) << c.path;
    // The saved document opens again in the page's mode.
    std::string saved = dir.file("saved" + std::to_string(&c - cases) + ".html");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the browser opens it. A named stream would still be open at the navigation
    // below.
    std::ofstream(saved) << html.out;
    ASSERT_EQ(run({"navigate", "--url", "file://" + saved}).status, 0);
    // This shows that the doctype does its work: /index.html saved without it would reopen as
    // BackCompat.
    EXPECT_EQ(run({"evaluate", "--js", "document.compatMode"}).out, c.mode + "\n") << c.path;
  }
}

}  // namespace
}  // namespace brovik::e2e
