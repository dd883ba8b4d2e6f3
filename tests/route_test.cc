// --route against a real headless Chromium: requests answered from a
// file instead of their server, read back in the page.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Route : public BrowserTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brovik-route-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/data.json") << "{\"a\":1}";
    std::ofstream(dir + "/gone.txt") << "no hay";
    ASSERT_EQ(run({"navigate", "--url", server.url("/index.html")}).status, 0);
  }
  void TearDown() override {
    unlink((dir + "/data.json").c_str());
    unlink((dir + "/gone.txt").c_str());
    rmdir(dir.c_str());
  }
  // What the page gets for a fetch of path: status, content type, body.
  static std::string fetch(const std::string& path, std::vector<std::string> more) {
    std::vector<std::string> args{"evaluate", "--js",
                                  "fetch('" + path + "').then(async r => r.status + ' ' + r.headers.get('content-type') + "
                                  "' ' + await r.text())"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = run(args);
    return r.status == 0 ? r.out : "error: " + r.err;
  }
  // How many requests for path reached the server.
  int served(const std::string& path) const {
    int n = 0;
    for (const auto& req : server.requests()) n += req.path == path;
    return n;
  }
  std::string dir;
  HttpServer server{[](const HttpRequest& req) {
    if (req.path.starts_with("/api/")) {
      HttpResponse r;
      r.contentType = "text/plain";
      r.body = "del servidor";
      return r;
    }
    return serveFixture(req);
  }};
};

TEST_F(Route, AnsweredFromTheFile) {
  EXPECT_EQ(fetch("/api/data", {"--route", "*/api/data=" + dir + "/data.json"}), "200 application/json {\"a\":1}\n");
  EXPECT_EQ(fetch("/api/gone", {"--route", "*/api/gone=404:" + dir + "/gone.txt"}),
            "404 text/plain; charset=utf-8 no hay\n");
  // What matches no route goes to its server; the last route given goes
  // first.
  EXPECT_EQ(fetch("/api/other", {"--route", "*/api/data=" + dir + "/data.json"}), "200 text/plain del servidor\n");
  EXPECT_EQ(fetch("/api/data", {"--route", "*/api/*=" + dir + "/data.json", "--route", "*/api/data=500:" + dir + "/gone.txt"}),
            "500 text/plain; charset=utf-8 no hay\n");
  EXPECT_EQ(served("/api/data"), 0);
  EXPECT_EQ(served("/api/other"), 1);
  // Taken back when the call ends.
  EXPECT_EQ(fetch("/api/data", {}), "200 text/plain del servidor\n");
}

// A page of another origin reads the answer as it would a server's that
// allows it: a plain fetch, and one the browser checks first (a PUT of
// JSON with a header of its own, cookies sent), neither reaching the
// server.
TEST_F(Route, AnotherOriginReadsTheAnswer) {
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/api/data";
  const std::string init[] = {
      "{}",
      "{method: 'PUT', headers: {'Content-Type': 'application/json', 'X-Token': 'a'}, body: '{}', credentials: 'include'}",
  };
  for (const std::string& opts : init) {
    RunResult r = run({"evaluate", "--route", "*/api/data=" + dir + "/data.json", "--js",
                       "fetch('" + other + "', " + opts +
                           ").then(async r => r.status + ' ' + r.headers.get('content-type') + ' ' + await r.text(), "
                           "e => String(e))"});
    EXPECT_EQ(r.out, "200 application/json {\"a\":1}\n") << opts;
    EXPECT_EQ(r.err, "") << opts;
  }
  EXPECT_EQ(served("/api/data"), 0);
}

// --route-type names the content type of every route of its line,
// whatever the files' names say.
TEST_F(Route, RouteTypeOverTheFileName) {
  EXPECT_EQ(fetch("/api/data", {"--route", "*/api/data=" + dir + "/data.json", "--route-type", "application/x-mock"}),
            "200 application/x-mock {\"a\":1}\n");
  EXPECT_EQ(fetch("/api/gone", {"--route", "*/api/data=" + dir + "/data.json", "--route", "*/api/gone=410:" + dir + "/gone.txt",
                                "--route-type", "text/csv"}),
            "410 text/csv no hay\n");
  // Without it the name's type again.
  EXPECT_EQ(fetch("/api/data", {"--route", "*/api/data=" + dir + "/data.json"}), "200 application/json {\"a\":1}\n");
}

// In a batch a route holds from its line to the end.
TEST_F(Route, InABatch) {
  RunOptions opts;
  opts.input = "emulate --route */api/data=" + dir + "/data.json\n" +
               "evaluate --js \"fetch('/api/data').then(r => r.text())\"\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "{\"a\":1}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Route, UsageErrors) {
  struct Case {
    std::string route, err;
  } cases[] = {
      {"nofile", "brovik: --route debe ser PATRON=ARCHIVO o PATRON=ESTADO:ARCHIVO (no \"nofile\")\n"},
      {"*=", "brovik: --route debe ser PATRON=ARCHIVO o PATRON=ESTADO:ARCHIVO (no \"*=\")\n"},
      {"*=700:x", "brovik: --route debe ser PATRON=ARCHIVO o PATRON=ESTADO:ARCHIVO (no \"*=700:x\")\n"},
      {"*=/nonexistent/f.json", "brovik: --route: open /nonexistent/f.json: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runBrovik({"evaluate", "--js", "1", "--route", c.route, "--port", "1"});
    EXPECT_EQ(r.out, "") << c.route;
    EXPECT_EQ(r.err, c.err) << c.route;
    EXPECT_EQ(r.status, 2) << c.route;
  }
  // --route-type is checked before connecting too (port 1 is never tried).
  struct TypeCase {
    std::vector<std::string> args;
    std::string err;
  } typeCases[] = {
      {{"--route-type", "text/plain"}, "brovik: --route-type sin --route\n"},
      {{"--route", "*=" + dir + "/data.json", "--route-type", ""},
       "brovik: --route-type debe ser un tipo de contenido como text/html o application/json (no \"\")\n"},
      {{"--route", "*=" + dir + "/data.json", "--route-type", "json"},
       "brovik: --route-type debe ser un tipo de contenido como text/html o application/json (no \"json\")\n"},
  };
  for (const auto& c : typeCases) {
    std::vector<std::string> args{"evaluate", "--js", "1", "--port", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2) << c.err;
  }
}

}  // namespace
}  // namespace brovik::e2e
