// requests against a real headless Chromium: what a page fetched, what it
// got and what failed, one line each.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

// A page that loads an image, asks for a script that is not there and
// fetches from a port the browser refuses.
HttpResponse site(const HttpRequest& req) {
  if (req.path == "/req.html") {
    HttpResponse r;
    // No icon for the browser to fetch besides.
    r.body = "<!DOCTYPE html><title>req</title><link rel=\"icon\" href=\"data:,\"><img src=\"/dot.png\">"
             "<script>fetch('/missing.js').then(() => fetch('http://127.0.0.1:1/x')).catch(() => {});</script>";
    return r;
  }
  return serveFixture(req);
}

class Requests : public BrowserTest {
 protected:
  // The output with each time written "Tms" and the server's port "P".
  std::string plain(const std::string& out) const {
    std::string s = std::regex_replace(out, std::regex(" [0-9]+ms"), " Tms");
    s = std::regex_replace(s, std::regex("\"time\":[0-9]+"), "\"time\":T");
    return std::regex_replace(s, std::regex("127\\.0\\.0\\.1:" + std::to_string(server.port())), "127.0.0.1:P");
  }
  HttpServer server{site};
};

TEST_F(Requests, WhatThePageFetchedAndWhatFailed) {
  RunResult r = run({"requests", "--url", server.url("/req.html"), "--settle-ms", "1000"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(plain(r.out),
            "GET 200 text/html http://127.0.0.1:P/req.html 180 Tms\n"
            "GET 200 image/png http://127.0.0.1:P/dot.png 74 Tms\n"
            "GET 404 text/plain http://127.0.0.1:P/missing.js 9 Tms\n"
            "GET - - http://127.0.0.1:1/x 0 Tms net::ERR_UNSAFE_PORT\n");
}

TEST_F(Requests, FilterAndJson) {
  RunResult r = run({"requests", "--url", server.url("/req.html"), "--settle-ms", "1000", "--filter", "*.png",
                     "--format", "json"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(plain(r.out),
            "[{\"method\":\"GET\",\"status\":200,\"type\":\"image/png\",\"url\":\"http://127.0.0.1:P/dot.png\","
            "\"size\":74,\"time\":T}]\n");
  r = run({"requests", "--url", server.url("/req.html"), "--settle-ms", "1000", "--filter", "*:1/*", "--format", "json"});
  EXPECT_EQ(plain(r.out),
            "[{\"method\":\"GET\",\"status\":null,\"type\":\"\",\"url\":\"http://127.0.0.1:1/x\",\"size\":0,\"time\":T,"
            "\"error\":\"net::ERR_UNSAFE_PORT\"}]\n");
}

// Without --url it listens to what the page does meanwhile; in a batch
// as a line.
TEST_F(Requests, WithoutNavigatingInABatch) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/index.html")}).status, 0);
  RunOptions opts;
  // The fetch comes a moment after the line has started recording, and
  // well inside its wait on a busy machine.
  opts.input = "evaluate --js \"setTimeout(() => fetch('/missing.js'), 300); 1\"\nrequests --settle-ms 3000\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(plain(r.out), "1\nGET 404 text/plain http://127.0.0.1:P/missing.js 9 Tms\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// In a batch, --since-start lists every request since the batch
// connected, those of earlier lines included, and again on a later line;
// a plain line only its own. A routed answer shows the route's status and
// the file's size.
TEST_F(Requests, SinceTheBatchStarted) {
  TempDir dir;
  std::ofstream(dir.file("x.txt")) << "mock";
  RunOptions opts;
  opts.input = "navigate --url " + server.url("/req.html") + "\n" +
               "requests --since-start --settle-ms 800\n"
               "evaluate --route */api/x=201:" + dir.file("x.txt") +
               " --js \"fetch('/api/x').then(r => r.status)\"\n"
               "requests --since-start --settle-ms 100 --filter */api/*\n"
               "requests --settle-ms 100\n"
               "requests --since-start --settle-ms 100 --filter *.png\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(plain(r.out),
            "GET 200 text/html http://127.0.0.1:P/req.html 180 Tms\n"
            "GET 200 image/png http://127.0.0.1:P/dot.png 74 Tms\n"
            "GET 404 text/plain http://127.0.0.1:P/missing.js 9 Tms\n"
            "GET - - http://127.0.0.1:1/x 0 Tms net::ERR_UNSAFE_PORT\n"
            "201\n"
            "GET 201 text/plain http://127.0.0.1:P/api/x 4 Tms\n"
            "GET 200 image/png http://127.0.0.1:P/dot.png 74 Tms\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (const auto& req : server.requests()) EXPECT_NE(req.path, "/api/x");
}

TEST_F(Requests, UsageErrors) {
  RunResult r = runBrovik({"requests", "--format", "xml", "--port", "1"});
  EXPECT_EQ(r.err, "brovik: --format debe ser text o json\n");
  EXPECT_EQ(r.status, 2);
  r = runBrovik({"requests", "--since-start", "--port", "1"});
  EXPECT_EQ(r.err, "brovik: --since-start solo vale dentro de batch\n");
  EXPECT_EQ(r.status, 2);
  r = runBrovik({"requests", "--settle-ms", "0", "--port", "1"});
  EXPECT_TRUE(r.err.starts_with("invalid value \"0\" for flag -settle-ms: value out of range\n")) << r.err;
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace brovik::e2e
