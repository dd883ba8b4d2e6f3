// console against a real headless Chromium: what a fixture page logs,
// --fail-on, the JSON form, listening without a navigation, and a batch's
// log since it connected.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "functions/support/json_parse.h"
#include "tests/harness/browser_test.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

class Console : public BrowserTest {
 protected:
  // The lines of a text form whose source is one of `sources`.
  static std::vector<std::string> lines(const std::string& text, std::vector<std::string> sources) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::string source = line.substr(line.find('\t') + 1);
      source = source.substr(0, source.find('\t'));
      if (std::find(sources.begin(), sources.end(), source) != sources.end()) out.push_back(line);
    }
    return out;
  }
  HttpServer site{serveFixture};
};

// Each level, the format directives, an object by its preview, and the
// uncaught exception with its line and first stack line; a failed request
// as the browser reports it. The page's errors are no failure of the call.
TEST_F(Console, LevelsExceptionsAndFailedRequests) {
  const std::string page = site.url("/console.html");
  RunResult r = run({"console", "--url", page, "--settle-ms", "500"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out, {"console", "exception"}),
            (std::vector<std::string>{
                "info\tconsole\t" + page + ":5\thola mundo 7",
                "info\tconsole\t" + page + ":6\tinfo",
                "warning\tconsole\t" + page + ":7\tcuidado",
                "verbose\tconsole\t" + page + ":8\tdetalle",
                "error\tconsole\t" + page + ":9\tfallo {code: 5}",
                "error\texception\t" + page + ":11\tUncaught Error: boom\\nat fail (" + page + ":11:9)",
            }))
      << r.out;
  EXPECT_EQ(lines(r.out, {"network"}).front(),
            "error\tnetwork\t" + site.url("/missing-image.png") +
                "\tFailed to load resource: the server responded with a status of 404 (Not Found)")
      << r.out;

  // --fail-on: the same output, and status 1 when a message is that bad.
  auto count = [](const std::string& text, std::vector<std::string> levels) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      n += std::find(levels.begin(), levels.end(), line.substr(0, line.find('\t'))) != levels.end();
    }
    return n;
  };
  RunResult errors = run({"console", "--url", page, "--settle-ms", "500", "--fail-on", "error"});
  EXPECT_EQ(lines(errors.out, {"console", "exception"}), lines(r.out, {"console", "exception"}));
  EXPECT_GE(count(errors.out, {"error"}), 3u) << errors.out;
  EXPECT_EQ(errors.err,
            "brovik: console: " + std::to_string(count(errors.out, {"error"})) + " mensajes de nivel error o mas grave\n");
  EXPECT_EQ(errors.status, 1);
  RunResult warnings = run({"console", "--url", page, "--settle-ms", "500", "--fail-on", "warning"});
  EXPECT_EQ(warnings.err, "brovik: console: " + std::to_string(count(warnings.out, {"error", "warning"})) +
                              " mensajes de nivel warning o mas grave\n");
  EXPECT_EQ(warnings.status, 1);

  // The JSON form holds the same entries, the stack apart.
  RunResult json = run({"console", "--url", page, "--settle-ms", "500", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = parseJson(std::string_view(json.out));
  ASSERT_TRUE(doc.has_value()) << json.out;
  const JsonValue* thrown = nullptr;
  for (const JsonValue& e : doc->root.asArray()) {
    if (jsonStr(&e, "source") == "exception") thrown = &e;
  }
  ASSERT_NE(thrown, nullptr) << json.out;
  EXPECT_EQ(jsonStr(thrown, "level"), "error");
  EXPECT_EQ(jsonStr(thrown, "text"), "Uncaught Error: boom");
  EXPECT_EQ(jsonStr(thrown, "stack"), "at fail (" + page + ":11:9)");
  EXPECT_EQ(jsonStr(thrown, "url"), page);
  EXPECT_EQ(jsonNum(thrown, "line"), 11);
  EXPECT_GT(jsonNum(thrown, "timestamp"), 1.6e12);
}

// Without --url it listens to the page as it is: what was logged before
// is not shown again.
// An error after the 10,000 messages the log keeps is not printed, but it
// counts for --fail-on.
TEST_F(Console, FailOnCountsMessagesBeyondTheLimit) {
  const std::string page = "data:text/html,<script>for (let i = 0; i < 10000; i++) console.log(i);"
                           "console.error('late')</script>";
  RunResult r = run({"console", "--url", page, "--settle-ms", "500", "--fail-on", "error"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10000) << r.out.substr(0, 200);
  EXPECT_EQ(r.out.find("late"), std::string::npos);
  EXPECT_EQ(r.err, "console warning: 1 mensajes sin guardar (limite de 10000)\n"
                   "brovik: console: 1 mensajes de nivel error o mas grave\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Console, ListensWithoutNavigating) {
  ASSERT_EQ(run({"navigate", "--url", site.url("/console.html")}).status, 0);
  // Late enough for a slow start (a sanitizer build) to be listening.
  ASSERT_EQ(run({"evaluate", "--js", "setTimeout(() => console.warn('tarde'), 2000); 1"}).status, 0);
  RunResult r = run({"console", "--settle-ms", "5000"});
  EXPECT_EQ(r.out, "warning\tconsole\t\ttarde\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// In a batch, --since-start shows everything logged since the batch
// connected, across navigations; a plain console line only its own time.
TEST_F(Console, BatchSinceStart) {
  RunOptions in;
  in.input = "navigate --url " + site.url("/console.html") +
             "\n"
             "evaluate --js \"console.log('uno'), 1\"\n"
             "navigate --url " + site.url("/index.html") +
             "\n"
             "evaluate --js \"setTimeout(() => console.log('dos'), 200), 2\"\n"
             "console --settle-ms 800\n"
             "console --since-start --settle-ms 0 --format json\n";
  RunResult r = run({"batch"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("1\n2\ninfo\tconsole\t\tdos\n[\n")) << r.out;
  auto doc = parseJson(std::string_view(r.out).substr(r.out.find("\n[\n") + 1));
  ASSERT_TRUE(doc.has_value()) << r.out;
  std::vector<std::string> texts;
  for (const JsonValue& e : doc->root.asArray()) {
    if (jsonStr(&e, "source") == "console") texts.emplace_back(jsonStr(&e, "text"));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"hola mundo 7", "info", "cuidado", "detalle", "fallo {code: 5}", "uno", "dos"}));
}

TEST_F(Console, AFailedNavigationFailsTheCall) {
  HttpServer* gone = new HttpServer(serveFixture);
  std::string url = gone->url("/");
  delete gone;
  RunResult r = run({"console", "--url", url, "--settle-ms", "0"});
  EXPECT_EQ(r.err, "brovik: console: cdp navigate: error navegando a \"" + url + "\": net::ERR_CONNECTION_REFUSED\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace brovik::e2e
