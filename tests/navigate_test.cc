// navigate, wait-load and wait-element against a real headless Chromium.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// Fixture pages, plus an image that takes its time and a port that is closed.
HttpResponse site(const HttpRequest& req) {
  if (req.path == "/slow.png") {
    HttpResponse r;
    // Long enough that a loaded machine (a sanitizer build) still starts
    // the next call well before the page completes; never cached.
    r.delayMs = 6000;
    r.contentType = "image/png";
    r.headers.push_back({"Cache-Control", "no-store"});
    return r;
  }
  if (req.path == "/late.html") {  // the server answers only after 30 s
    HttpResponse r;
    r.delayMs = 30000;
    r.body = "<!DOCTYPE html><title>late</title>";
    return r;
  }
  if (req.path == "/slow.html") {
    HttpResponse r;
    r.body = "<!DOCTYPE html><title>slow</title><p>loading<img src=\"/slow.png\">";
    return r;
  }
  return serveFixture(req);
}

class Navigate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static RunResult run(std::vector<std::string> args, const Chromium& browser = Chromium::shared()) {
    args.push_back("--port");
    args.push_back(browser.portText());
    return runBrovik(args);
  }
  static std::string eval(const std::string& js) {
    RunResult r = run({"evaluate", "--js", js});
    return r.status == 0 ? r.out.substr(0, r.out.size() - 1) : "error: " + r.err;
  }
  HttpServer server{site};
};

TEST_F(Navigate, LoadsAndWaits) {
  RunResult r = run({"navigate", "--url", server.url("/index.html")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("document.title + ' ' + document.readyState"), "brovik fixture complete");
}

TEST_F(Navigate, WithoutWaitingReturnsBeforeTheLoad) {
  RunResult r = run({"navigate", "--url", server.url("/slow.html"), "--wait-load=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(eval("document.readyState"), "complete");
  RunResult w = run({"wait-load"});
  EXPECT_EQ(w.out + w.err, "");
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(eval("document.readyState"), "complete");
}

TEST_F(Navigate, WaitLoadTimesOut) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/slow.html"), "--wait-load=false"}).status, 0);
  RunResult w = run({"wait-load", "--timeout", "1"});
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "brovik: wait-load: cdp wait load: pagina no cargo despues de 1s\n");
  EXPECT_EQ(w.status, 1);
  // navigate's own wait reports the same way.
  RunResult n = run({"navigate", "--url", server.url("/slow.html"), "--timeout", "1"});
  EXPECT_EQ(n.err, "brovik: wait-load: cdp wait load: pagina no cargo despues de 1s\n");
  EXPECT_EQ(n.status, 1);
  ASSERT_EQ(run({"wait-load"}).status, 0);
}

TEST_F(Navigate, UnreachableAddressReportsTheBrowsersError) {
  HttpServer* gone = new HttpServer(site);
  std::string url = gone->url("/");
  delete gone;  // its port is closed now
  RunResult r = run({"navigate", "--url", url});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: navigate: cdp navigate: error navegando a \"" + url + "\": net::ERR_CONNECTION_REFUSED\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Navigate, WaitElement) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/selectors.html")}).status, 0);
  struct Case {
    std::string selector;
    std::string timeout;
    std::string err;
  } cases[] = {
      {"div", "1", ""},
      // Quotes and backslashes reach the page intact.
      {R"(div[data-x='a"b\\c'])", "1", ""},
      {"#dollar\\$", "1", ""},
      {".result", "1", "brovik: wait-element: cdp wait element: selector \".result\" no encontrado despues de 1s\n"},
      {R"(p[title="x\"y"])", "1",
       "brovik: wait-element: cdp wait element: selector \"p[title=\\\"x\\\\\\\"y\\\"]\" no encontrado despues de 1s\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"wait-element", "--selector", c.selector, "--timeout", c.timeout});
    EXPECT_EQ(r.out, "") << c.selector;
    EXPECT_EQ(r.err, c.err) << c.selector;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.selector;
    if (!c.err.empty()) {
      EXPECT_GE(r.seconds, 1.0) << c.selector;
    }
  }
}

// A selector the page refuses can never match: the wait ends at once with
// the page's error instead of waiting out its time.
TEST_F(Navigate, WaitElementWithAnInvalidSelector) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/selectors.html")}).status, 0);
  for (std::string sel : {"[", "div["}) {
    RunResult r = run({"wait-element", "--selector", sel, "--timeout", "60"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brovik: wait-element: cdp wait element: selector \"" + sel +
                         "\" invalido: SyntaxError: Failed to execute 'querySelector' on 'Document': '" + sel +
                         "' is not a valid selector.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 60) << sel;
  }
}

// Timeouts too large for the clock mean "as long as it takes".
TEST_F(Navigate, HugeTimeoutsWaitAsLongAsItTakes) {
  for (std::string t : {"9999999999", "9223372036854775807"}) {
    RunResult n = run({"navigate", "--url", server.url("/selectors.html"), "--timeout", t});
    EXPECT_EQ(n.out + n.err, "") << t;
    EXPECT_EQ(n.status, 0) << t;
    RunResult l = run({"wait-load", "--timeout", t});
    EXPECT_EQ(l.out + l.err, "") << t;
    EXPECT_EQ(l.status, 0) << t;
    RunResult e = run({"wait-element", "--selector", "div", "--timeout", t});
    EXPECT_EQ(e.out + e.err, "") << t;
    EXPECT_EQ(e.status, 0) << t;
    RunResult h = run({"har-record", "--url", server.url("/index.html"), "--settle-ms", "100", "--load-timeout", t});
    EXPECT_EQ(h.err, "") << t;
    EXPECT_TRUE(h.out.starts_with("{")) << t;
    EXPECT_EQ(h.status, 0) << t;
  }
  // Also for an element that comes later.
  ASSERT_EQ(run({"navigate", "--url", server.url("/delayed.html"), "--wait-load=false"}).status, 0);
  RunResult e = run({"wait-element", "--selector", ".later", "--timeout", "9999999999"});
  EXPECT_EQ(e.out + e.err, "");
  EXPECT_EQ(e.status, 0);
}

// --timeout bounds the navigation itself: a server that keeps the browser
// waiting for its answer ends the command when the time is up.
TEST_F(Navigate, SlowServerEndsAtTheTimeout) {
  for (std::string waitLoad : {"--wait-load=true", "--wait-load=false"}) {
    ASSERT_EQ(run({"navigate", "--url", server.url("/index.html")}).status, 0);
    std::string url = server.url("/late.html?" + waitLoad);
    RunResult r = run({"navigate", "--url", url, "--timeout", "2", waitLoad});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brovik: navigate: cdp navigate: sin respuesta navegando a \"" + url + "\" despues de 2s\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 30) << waitLoad;
  }
  // The session is usable afterwards.
  ASSERT_EQ(run({"navigate", "--url", server.url("/index.html")}).status, 0);
}

// A navigation that runs out of time is stopped: the next command of the
// same session does not wait on the server, and the page is the one it
// was before.
TEST_F(Navigate, TimedOutNavigationIsStopped) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/index.html")}).status, 0);
  const std::string url = server.url("/late.html?stopped");
  RunOptions opts;
  opts.input = "navigate --url " + url + " --timeout 2\nevaluate --js location.href\n";
  RunResult r = runBrovik({"batch", "--keep-going", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, server.url("/index.html") + "\n");
  EXPECT_EQ(r.err, "brovik: navigate: cdp navigate: sin respuesta navegando a \"" + url + "\" despues de 2s\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Navigate, WaitElementSeesAnElementThatAppearsLater) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/delayed.html")}).status, 0);
  RunResult r = run({"wait-element", "--selector", ".later", "--timeout", "10"});
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("document.querySelector('.later').textContent"), "here");
}

TEST_F(Navigate, LostBrowserEndsWaitLoadAtOnce) {
  Chromium doomed;
  ASSERT_EQ(run({"navigate", "--url", server.url("/slow.html"), "--wait-load=false"}, doomed).status, 0);
  // The navigating call's session may still be seen until the browser has
  // noticed its end.
  ASSERT_TRUE(doomed.waitForPageClient(false, std::chrono::seconds(30)));
  auto waiting = std::async(std::launch::async, [&] { return run({"wait-load", "--timeout", "60"}, doomed); });
  EXPECT_TRUE(doomed.waitForPageClient(true, std::chrono::seconds(30)));
  doomed.kill();
  RunResult r = waiting.get();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brovik: wait-load: cdp wait load: error evaluando readyState: cdp evaluate: ")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 10);
}

}  // namespace
}  // namespace brovik::e2e
