// back, forward, reload, focus and blur against a real headless Chromium:
// the page's address, its fresh document and where its focus is, read
// back with evaluate.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class History : public BrowserTest {
 protected:
  // /page/NAME is a page whose load waits 300 ms for an image, never
  // kept by the browser (each visit loads it again, none is restored
  // from the back/forward cache); /stamp.js counts its loads and may be
  // cached for an hour; /late/NAME answers at once the first time and
  // after 30 s from then on.
  HttpResponse site(const HttpRequest& req) {
    HttpResponse r;
    r.headers.push_back({"Cache-Control", "no-store"});
    if (req.path.starts_with("/page/")) {
      std::string name = req.path.substr(6);
      r.body = "<!DOCTYPE html><title>" + name + "</title><script src=\"/stamp.js\"></script>"
               "<img src=\"/slow.png?" + name + "\" onload=\"loaded = true\" onerror=\"loaded = true\">";
    } else if (req.path == "/slow.png") {
      r.contentType = "image/png";
      r.delayMs = req.query == "stuck" ? 6000 : 300;
    } else if (req.path == "/stamp.js") {
      r.headers = {{"Cache-Control", "max-age=3600"}};
      r.contentType = "text/javascript";
      r.body = "window.stamp = " + std::to_string(++stamps) + ";";
    } else if (req.path.starts_with("/late/")) {
      r.body = "<!DOCTYPE html><title>late</title>";
      if (lateSeen++ > 0) r.delayMs = 30000;
    } else {
      r.status = 404;
    }
    return r;
  }
  void open(const std::string& path) {
    std::string url = path.starts_with("/") ? server.url(path) : path;
    ASSERT_EQ(run({"navigate", "--url", url}).status, 0) << url;
  }
  static void fails(const std::vector<std::string>& args, const std::string& err, int status = 1) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, err) << args[0];
    EXPECT_EQ(r.status, status) << args[0];
  }
  std::atomic<int> stamps{0};
  std::atomic<int> lateSeen{0};
  HttpServer server{[this](const HttpRequest& req) { return site(req); }};
};

// Each step returns once the page it goes to has loaded, image and all.
TEST_F(History, BackAndForwardWaitForTheLoad) {
  open("/page/one");
  open("/page/two");
  quiet({"back"});
  EXPECT_EQ(eval("document.title + ' ' + document.readyState + ' ' + window.loaded"), "one complete true");
  quiet({"forward"});
  EXPECT_EQ(eval("document.title + ' ' + document.readyState + ' ' + window.loaded"), "two complete true");
}

// A step within one document (a new fragment) is done once the address
// changed; no load follows it.
TEST_F(History, StepsWithinTheDocument) {
  open("/page/frag");
  ASSERT_EQ(eval("window.mark = 1; location.hash = 'two'; location.hash"), "#two");
  quiet({"back"});
  EXPECT_EQ(eval("location.hash + '|' + window.mark"), "|1");
  quiet({"forward"});
  EXPECT_EQ(eval("location.hash + '|' + window.mark"), "#two|1");
  // Entries the page pushed are steps within it too.
  ASSERT_EQ(eval("history.pushState({}, '', '/page/first'); history.pushState({}, '', '/page/second'); location.pathname"),
            "/page/second");
  quiet({"back"});
  EXPECT_EQ(eval("location.pathname + location.hash + '|' + window.mark"), "/page/first|1");
  quiet({"back"});
  EXPECT_EQ(eval("location.pathname + location.hash + '|' + window.mark"), "/page/frag#two|1");
  quiet({"forward"});
  EXPECT_EQ(eval("location.pathname + location.hash + '|' + window.mark"), "/page/first|1");
}

// reload makes a new document; --hard fetches what the cache holds too.
TEST_F(History, ReloadAndHardReload) {
  open("/page/re");
  ASSERT_EQ(eval("window.mark = 1; window.stamp > 0"), "true");
  quiet({"reload"});
  EXPECT_EQ(eval("typeof window.mark + ' ' + document.readyState + ' ' + window.loaded"), "undefined complete true");

  std::string before = eval("window.stamp");
  size_t count = server.requests().size();
  quiet({"reload", "--hard"});
  EXPECT_EQ(eval("window.stamp > " + before + " && document.readyState"), "complete");
  std::vector<HttpRequest> seen = server.requests();
  int stampLoads = 0;
  for (size_t i = count; i < seen.size(); i++) {
    if (seen[i].path != "/stamp.js") continue;
    stampLoads++;
    EXPECT_NE(seen[i].header("Cache-Control").find("no-cache"), std::string::npos);
  }
  EXPECT_EQ(stampLoads, 1);
}

// The steps in a batch, each waited for before the next line reads the
// page.
TEST_F(History, InABatch) {
  RunOptions opts;
  opts.input = "navigate --url " + server.url("/page/b1") + "\n" + "navigate --url " + server.url("/page/b2") +
               "\n" "back\n" "evaluate --js document.title+document.readyState\n" "forward\n"
               "evaluate --js document.title+document.readyState\n" "reload --hard --timeout 20\n"
               "evaluate --js document.title+document.readyState\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "b1complete\nb2complete\nb2complete\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(History, NoEntryToGoTo) {
  RunResult tab = run({"new-tab", "--url", server.url("/page/alone")});
  ASSERT_EQ(tab.status, 0) << tab.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(tab.out, m, std::regex("id=(\\S+)"))) << tab.out;
  std::string id = m[1];
  fails({"back", "--target", id}, "brovik: back: cdp back: no hay pagina anterior en el historial\n");
  fails({"forward", "--target", id}, "brovik: forward: cdp forward: no hay pagina siguiente en el historial\n");
  quiet({"close-tab", "--id", id});
}

// The limit covers the new document's arrival and its load alike; what
// is still loading then is stopped.
TEST_F(History, TimeoutsEndTheWait) {
  open("/late/x");
  open("/page/after");
  // The server holds its answer back this time.
  fails({"back", "--timeout", "1"}, "brovik: back: cdp back: pagina no cargo despues de 1s\n");
  EXPECT_EQ(eval("document.title"), "after");

  // A page whose image holds its load up for 6 s.
  ASSERT_EQ(run({"navigate", "--url", server.url("/page/stuck"), "--wait-load=false"}).status, 0);
  fails({"reload", "--timeout", "1"}, "brovik: reload: cdp wait load: pagina no cargo despues de 1s\n");
  EXPECT_EQ(eval("document.title"), "stuck");
}

// A page the browser cannot load again is a failure naming its address.
TEST_F(History, ReloadOfAPageThatIsGone) {
  auto gone = std::make_unique<HttpServer>(serveFixture);
  std::string url = gone->url("/index.html");
  open(url);
  gone.reset();
  fails({"reload"}, "brovik: reload: cdp reload: error cargando \"" + url + "\"\n");
}

TEST_F(History, UsageErrorsComeBeforeConnecting) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"back", "--hard"}, "flag provided but not defined: -hard\n"},
      {{"reload", "--timeout", "-1"}, "invalid value \"-1\" for flag -timeout: value out of range\n"},
      {{"forward", "x"}, "brovik: forward: argumento inesperado: \"x\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // No browser listens there: a usage error never gets that far.
    args.insert(args.end(), {"--port", "1"});
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.out, "") << args[0];
    // The first line; the flags' listing follows it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << args[0];
    EXPECT_EQ(r.status, 2) << args[0];
  }
}

}  // namespace
}  // namespace brovik::e2e
