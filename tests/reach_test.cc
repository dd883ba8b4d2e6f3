// Reaching a page other than the first one, and a browser through its
// WebSocket address: --target and --ws, for page and tab subcommands.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "functions/transport/http_client.h"
#include "functions/support/json_parse.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

class Reach : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static std::string port() { return Chromium::shared().portText(); }

  RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(port());
    return runBrovik(args);
  }
  RunResult runWs(std::vector<std::string> args, const std::string& ws) {
    args.push_back("--ws");
    args.push_back(ws);
    return runBrovik(args);
  }

  // The browser's own WebSocket address, from /json/version.
  static std::string browserWs() {
    auto r = httpRequest("GET", "127.0.0.1", Chromium::shared().port(), "/json/version");
    if (!r) return "";
    auto doc = parseJson(r->body);
    if (!doc) return "";
    std::string ws(jsonStr(&doc->root, "webSocketDebuggerUrl"));
    return ws;
  }

  // Opens a page, waits for it to load and returns its id.
  std::string newTab(const std::string& url) {
    RunResult r = run({"new-tab", "--url", url});
    EXPECT_EQ(r.status, 0) << r.err;
    auto sp = r.out.find(' ');
    std::string id = r.out.substr(3, sp - 3);
    RunResult loaded = run({"wait-load", "--target", id});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    return id;
  }

  size_t tabCount() {
    RunResult r = run({"list-tabs", "--format", "text", "--type", "page"});
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
};

TEST_F(Reach, TargetChoosesThePageById) {
  HttpServer site(serveFixture);
  ASSERT_EQ(run({"navigate", "--url", site.url("/index.html")}).status, 0);
  std::string second = newTab(site.url("/tabs-title.html"));
  ASSERT_FALSE(second.empty());

  RunResult r = run({"evaluate", "--target", second, "--js", "document.title"});
  EXPECT_EQ(r.out, "a <b> & c\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The id is exact: a prefix of it names nothing, and nothing is opened.
  size_t before = tabCount();
  r = run({"evaluate", "--target", second.substr(0, 8), "--js", "1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: connect localhost:" + port() + ": cdp connect: no hay target con id \"" +
                       second.substr(0, 8) + "\"\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tabCount(), before);
  EXPECT_EQ(run({"close-tab", "--id", second}).status, 0);
}

TEST_F(Reach, PageAddressOpensThatPageWithoutHttp) {
  HttpServer site(serveFixture);
  std::string id = newTab(site.url("/tabs-title.html"));
  std::string ws = "ws://127.0.0.1:" + port() + "/devtools/page/" + id;
  RunResult r = runWs({"evaluate", "--js", "document.title"}, ws);
  EXPECT_EQ(r.out, "a <b> & c\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // A page address and another --target contradict each other.
  r = runWs({"evaluate", "--target", "other", "--js", "1"}, ws);
  EXPECT_EQ(r.err, "brovik: connect " + ws + ": cdp connect: la direccion es de la pagina \"" + id +
                       "\", no de \"other\"\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(run({"close-tab", "--id", id}).status, 0);
}

// Through the browser's own address every page subcommand attaches to the
// first page and gives the same outputs as through host and port. A
// browser of its own, so that its only page is the first.
TEST(ReachBrowser, BrowserAddressDrivesEveryPageSubcommand) {
  Chromium browser;
  HttpServer site(serveFixture);
  auto version = httpRequest("GET", "127.0.0.1", browser.port(), "/json/version");
  ASSERT_TRUE(version);
  auto doc = parseJson(version->body);
  ASSERT_TRUE(doc);
  std::string ws(jsonStr(&doc->root, "webSocketDebuggerUrl"));
  ASSERT_FALSE(ws.empty());
  auto runWs = [&](std::vector<std::string> args, const std::string& address) {
    args.push_back("--ws");
    args.push_back(address);
    return runBrovik(args);
  };
  TempDir dir;
  struct Step {
    std::vector<std::string> args;
    std::string out;
    int status;
  } steps[] = {
      {{"navigate", "--url", site.url("/reach.html")}, "", 0},
      {{"wait-load", "--timeout", "10"}, "", 0},
      {{"wait-element", "--selector", "#late:not(:empty)", "--timeout", "10"}, "", 0},
      {{"evaluate", "--js", "document.title"}, "reach\n", 0},
      {{"click", "--selector", "#go"}, "", 0},
      {{"evaluate", "--js", "document.getElementById('go').textContent"}, "clicked\n", 0},
      {{"evaluate", "--js", "document.getElementById('field').focus()"}, "undefined\n", 0},
      {{"type", "--text", "hola"}, "", 0},
      {{"evaluate", "--js", "document.getElementById('field').value"}, "hola\n", 0},
      {{"find-by-text", "--text", "late", "--tag", "p"}, "#late\n", 0},
      {{"click-text", "--text", "clicked"}, "", 0},
      {{"set-cookie", "--name", "k", "--value", "v", "--domain", "127.0.0.1", "--http-only=false"}, "", 0},
      {{"evaluate", "--js", "document.cookie"}, "k=v\n", 0},
      {{"screenshot", "--out", dir.file("s.png")}, dir.file("s.png") + "\n", 0},
      {{"har-record", "--url", site.url("/index.html"), "--out", dir.file("a.har"), "--settle-ms", "200"},
       dir.file("a.har") + "\n",
       0},
  };
  for (const auto& s : steps) {
    RunResult r = runWs(s.args, ws);
    EXPECT_EQ(r.out, s.out) << s.args[0];
    EXPECT_EQ(r.err, "") << s.args[0];
    EXPECT_EQ(r.status, s.status) << s.args[0];
  }
  RunResult html = runWs({"get-html"}, ws);
  EXPECT_TRUE(html.out.starts_with("<html><head><title>brovik fixture</title>")) << html.out;
}

TEST_F(Reach, BrowserAddressWithTargetAndTabSubcommands) {
  HttpServer site(serveFixture);
  std::string ws = browserWs();
  ASSERT_FALSE(ws.empty());

  RunResult opened = runWs({"new-tab", "--url", site.url("/tabs-title.html")}, ws);
  ASSERT_EQ(opened.status, 0) << opened.err;
  ASSERT_TRUE(opened.out.starts_with("id=")) << opened.out;
  std::string id = opened.out.substr(3, opened.out.find(' ') - 3);
  EXPECT_EQ(opened.out, "id=" + id + " url=" + site.url("/tabs-title.html") + " ws=\n");
  EXPECT_EQ(opened.err, "");

  // The page loads in its own time; wait for it through that page.
  RunResult waited = runWs({"wait-load", "--target", id}, ws);
  EXPECT_EQ(waited.status, 0) << waited.err;
  RunResult title = runWs({"evaluate", "--target", id, "--js", "document.title"}, ws);
  EXPECT_EQ(title.out, "a <b> & c\n");

  RunResult list = runWs({"list-tabs", "--format", "text", "--type", "page"}, ws);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(id + "\tpage\ta <b> & c\t" + site.url("/tabs-title.html") + "\n"), std::string::npos)
      << list.out;
  RunResult json = runWs({"list-tabs"}, ws);
  EXPECT_NE(json.out.find("\"id\": \"" + id + "\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"webSocketDebuggerUrl\": \"\""), std::string::npos) << json.out;

  EXPECT_EQ(runWs({"activate-tab", "--id", id}, ws).status, 0);
  RunResult closed = runWs({"close-tab", "--id", id}, ws);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "");
  EXPECT_EQ(closed.status, 0);
  RunResult gone = runWs({"evaluate", "--target", id, "--js", "1"}, ws);
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.ends_with("cdp connect: no hay target con id \"" + id + "\"\n")) << gone.err;
}

TEST_F(Reach, AddressesAreCheckedAndTheirSecretsNeverShown) {
  // Nothing before an '@' is ever shown, whether the address parses or
  // not: a password may hold '/', '?' or '#'. One that does not parse is
  // named by its scheme and host at most.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"evaluate", "--js", "1", "--ws", "http://127.0.0.1:1/devtools/browser/x"},
       "brovik: --ws: direccion invalida: http://127.0.0.1: solo ws:// o wss://\n"},
      {{"list-tabs", "--ws", "127.0.0.1:1"}, "brovik: --ws: direccion invalida: invalid URL at byte 9\n"},
      {{"evaluate", "--js", "1", "--ws", "user:s3cret@127.0.0.1:1/devtools/browser/x"},
       "brovik: --ws: direccion invalida: @ fuera de la informacion de usuario (escribala %40)\n"},
      {{"evaluate", "--js", "1", "--ws", "ws:/user:s3cret@127.0.0.1:1/devtools/browser/x"},
       "brovik: --ws: direccion invalida: @ fuera de la informacion de usuario (escribala %40)\n"},
      {{"evaluate", "--js", "1", "--ws", "ws//user:s3cret@127.0.0.1:1/devtools/browser/x"},
       "brovik: --ws: direccion invalida: @ fuera de la informacion de usuario (escribala %40)\n"},
      {{"evaluate", "--js", "1", "--ws", "ws://user:s3/cret@127.0.0.1:1/devtools/browser/x"},
       "brovik: --ws: direccion invalida: ws://127.0.0.1: invalid URL at byte 10\n"},
      {{"evaluate", "--js", "1", "--ws", "ws://user:s3?cret@127.0.0.1:1/x"},
       "brovik: --ws: direccion invalida: ws://: invalid URL at byte 10\n"},
      {{"evaluate", "--js", "1", "--ws", "ws://user:s3#cret@127.0.0.1:1/x"},
       "brovik: --ws: direccion invalida: ws://: invalid URL at byte 10\n"},
      {{"list-tabs", "--ws", "wss://us/er:s3cret@127.0.0.1:1/x"},
       "brovik: --ws: direccion invalida: wss://127.0.0.1: @ fuera de la informacion de usuario (escribala %40)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runBrovik(c.args);
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err.find("s3"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("user"), std::string::npos) << r.err;
  }
  // User information and query hold secrets: the message names neither.
  RunResult r = runBrovik({"evaluate", "--js", "1", "--ws", "ws://user:s3cret@127.0.0.1:1/session/x?token=t0ken"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("brovik: connect ws://127.0.0.1:1/session/x: cdp connect: ")) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("t0ken"), std::string::npos) << r.err;
}

// The browser's own address, from /json/version.
std::string browserAddress(const Chromium& browser) {
  auto r = httpRequest("GET", "127.0.0.1", browser.port(), "/json/version");
  if (!r) return "";
  auto doc = parseJson(r->body);
  return doc ? std::string(jsonStr(&doc->root, "webSocketDebuggerUrl")) : "";
}

// Through a browser address, "the first page" is the same page from one
// call to the next while the set of pages stays the same: the browser
// lists its targets in another order after cross-site navigations, and
// the page with the lowest id is the one acted on.
TEST(ReachBrowser, FirstPageStaysTheSameAcrossNavigations) {
  Chromium browser;
  HttpServer site(serveFixture);
  const std::string ws = browserAddress(browser);
  ASSERT_FALSE(ws.empty());
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--port", browser.portText()});
    return runBrovik(args);
  };
  for (int i = 0; i < 2; i++) ASSERT_EQ(run({"new-tab", "--url", site.url("/index.html")}).status, 0);
  RunResult list = run({"list-tabs", "--type", "page", "--format", "text"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> ids;
  for (size_t at = 0; at < list.out.size(); at = list.out.find('\n', at) + 1) {
    ids.push_back(list.out.substr(at, list.out.find('\t', at) - at));
  }
  ASSERT_EQ(ids.size(), 3u) << list.out;
  const std::string first = *std::min_element(ids.begin(), ids.end());
  // Two sites: the same server by address and by name.
  const std::string sites[] = {site.url("/index.html?n="),
                               "http://localhost:" + std::to_string(site.port()) + "/index.html?n="};
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    // The other pages go across sites too, which reorders the browser's list.
    for (const auto& id : ids) {
      if (id == first) continue;
      ASSERT_EQ(run({"navigate", "--target", id, "--url", sites[(round + 1) % 2] + std::to_string(round)}).status, 0);
    }
    const std::string url = sites[round % 2] + std::to_string(round);
    RunResult nav = runBrovik({"navigate", "--ws", ws, "--url", url});
    ASSERT_EQ(nav.status, 0) << nav.err;
    RunResult here = runBrovik({"evaluate", "--ws", ws, "--js", "location.href"});
    EXPECT_EQ(here.out, url + "\n");
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(run({"evaluate", "--target", first, "--js", "location.href"}).out, url + "\n");
  }
}

// The page of a session closes under it (from elsewhere, or by a line of
// the same batch): the command waiting on it fails at once, through a
// browser address as through the page's own, and a batch ends there.
TEST(ReachBrowser, PageClosedUnderItsSession) {
  Chromium browser;
  HttpServer marks([](const HttpRequest&) {
    HttpResponse r;
    r.headers.push_back({"Access-Control-Allow-Origin", "*"});
    return r;
  });
  const std::string browserWs = browserAddress(browser);
  ASSERT_FALSE(browserWs.empty());
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--port", browser.portText()});
    return runBrovik(args);
  };
  auto openTab = [&] {
    RunResult r = run({"new-tab"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(3, r.out.find(' ') - 3);
  };
  struct Way {
    const char* name;
    std::function<std::vector<std::string>(const std::string& id)> flags;
  } ways[] = {
      {"browser address", [&](const std::string& id) { return std::vector<std::string>{"--ws", browserWs, "--target", id}; }},
      {"page address",
       [&](const std::string& id) {
         return std::vector<std::string>{"--ws", "ws://127.0.0.1:" + browser.portText() + "/devtools/page/" + id};
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Closed from elsewhere while a command waits on the page.
    std::string id = openTab();
    const size_t asked = marks.requests().size();
    std::vector<std::string> args = {"evaluate", "--js",
                                     "fetch('" + marks.url("/mark") + "'); new Promise(() => {})"};
    auto flags = way.flags(id);
    args.insert(args.end(), flags.begin(), flags.end());
    auto waiting = std::async(std::launch::async, [args] { return runBrovik(args); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         marks.requests().size() == asked && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(marks.requests().size(), asked);
    ASSERT_EQ(run({"close-tab", "--id", id}).status, 0);
    RunResult r = waiting.get();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brovik: evaluate: cdp evaluate: la pestana se cerro\n");
    EXPECT_EQ(r.status, 1);

    // Closed by a line of the batch: the next page line fails at once and
    // ends the batch, --keep-going or not.
    id = openTab();
    std::vector<std::string> batch = {"batch", "--keep-going"};
    flags = way.flags(id);
    batch.insert(batch.end(), flags.begin(), flags.end());
    RunOptions opts;
    opts.input = "evaluate --js 1\nclose-tab --id " + id + "\nevaluate --js 2\nversion\n";
    RunResult b = runBrovik(batch, opts);
    EXPECT_FALSE(b.timedOut);
    EXPECT_EQ(b.out, "1\n");
    EXPECT_EQ(b.err, "brovik: evaluate: cdp evaluate: la pestana se cerro\n");
    EXPECT_EQ(b.status, 1);
  }
}

}  // namespace
}  // namespace brovik::e2e
