// The page settings against a real headless Chromium: each read back in
// the page, extra headers as the server sees them, blocked requests in the
// HAR, settings across the lines of a batch, and no extra command when no
// setting is asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "tests/harness/browser_test.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

class Emulation : public BrowserTest {
 protected:
  HttpServer site{serveFixture};
};

// Each setting as the page sees it after loading under it, the settings
// given to batch itself.
TEST_F(Emulation, EachSettingReadBackInThePage) {
  struct Case {
    std::vector<std::string> flags;
    std::string js;
    std::string want;
  } cases[] = {
      {{"--viewport", "390x844@3"}, "[innerWidth, innerHeight, devicePixelRatio]", "[390,844,3]"},
      {{"--device", "iPhone 13"},
       "[innerWidth, devicePixelRatio, navigator.userAgent.includes(\"iPhone OS 15_0\"), navigator.maxTouchPoints]",
       "[390,3,true,5]"},
      {{"--device", "Pixel 5 landscape"}, "[innerWidth, innerHeight, matchMedia(\"(orientation: landscape)\").matches]",
       "[851,393,true]"},
      // A window size over the device's, with the device's scale.
      {{"--device", "iPhone 13", "--viewport", "400x700"}, "[innerWidth, innerHeight, devicePixelRatio]", "[400,700,3]"},
      {{"--user-agent", "brovik-test/1.0"}, "navigator.userAgent", "\"brovik-test/1.0\""},
      {{"--locale", "de-DE"},
       "[Intl.DateTimeFormat().resolvedOptions().locale, navigator.language, (1234.5).toLocaleString()]",
       "[\"de-DE\",\"de-DE\",\"1.234,5\"]"},
      {{"--timezone", "Asia/Tokyo"}, "[Intl.DateTimeFormat().resolvedOptions().timeZone, new Date(0).getHours()]",
       "[\"Asia/Tokyo\",9]"},
      {{"--color-scheme", "dark"}, "[matchMedia(\"(prefers-color-scheme: dark)\").matches, matchMedia(\"print\").matches]",
       "[true,false]"},
      {{"--color-scheme", "light", "--media", "print"},
       "[matchMedia(\"(prefers-color-scheme: dark)\").matches, matchMedia(\"print\").matches]", "[false,true]"},
      {{"--geolocation", "40.4168,-3.7038"},
       "new Promise((ok, no) => navigator.geolocation.getCurrentPosition(p => ok([p.coords.latitude, "
       "p.coords.longitude]), e => ok(e.message), {timeout: 5000}))",
       "[40.4168,-3.7038]"},
      // Offline: the page still has its document; fetching anything fails.
      {{"--offline"}, "fetch(\"/emulation.css\").then(() => [navigator.onLine, \"fetched\"], () => [navigator.onLine, \"failed\"])",
       "[false,\"failed\"]"},
      // A second of latency for every request.
      {{"--throttle", "1000,100000,100000"},
       "(async () => { const t = performance.now(); await fetch(\"/emulation.css\"); return performance.now() - t >= 900; })()",
       "true"},
  };
  const std::string page = site.url("/emulation.html");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"batch"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunOptions in;
    // Offline, the page cannot load: it is loaded first, then cut off.
    const bool offline = c.flags[0] == "--offline";
    if (offline) args.resize(1);
    in.input = "navigate --url " + page + "\n" + (offline ? "emulate --offline\n" : "") + "evaluate --json --js '" +
               c.js + "'\n";
    RunResult r = run(args, in);
    EXPECT_EQ(r.out, c.want + "\n") << c.flags[0];
    EXPECT_EQ(r.err, "") << c.flags[0];
    EXPECT_EQ(r.status, 0) << c.flags[0];
  }
  // A setting lasts as long as its connection: the next call sees the page
  // as it is.
  RunResult after = run({"evaluate", "--json", "--js",
                         "[innerWidth, navigator.userAgent.includes(\"iPhone\"), matchMedia(\"print\").matches, "
                         "Intl.DateTimeFormat().resolvedOptions().timeZone === \"Asia/Tokyo\", navigator.onLine]"});
  EXPECT_EQ(after.out, "[1280,false,false,false,true]\n");
}

// On one call the settings hold for that call alone.
TEST_F(Emulation, OneCall) {
  ASSERT_EQ(run({"navigate", "--url", site.url("/emulation.html")}).status, 0);
  RunResult r = run({"evaluate", "--viewport", "500x300", "--json", "--js", "[innerWidth, innerHeight]"});
  EXPECT_EQ(r.out, "[500,300]\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({"evaluate", "--js", "innerWidth"}).out, "1280\n");
}

// Extra headers reach the server with every request; blocked addresses
// are never asked for and fail in the HAR.
TEST_F(Emulation, HeadersAndBlockedRequests) {
  TempDir dir;
  const std::string har = dir.file("blocked.har");
  RunResult r = run({"har-record", "--url", site.url("/emulation.html"), "--settle-ms", "500", "--out", har, "--header",
                     "X-Brovik: uno dos", "--header", "X-Otro:3", "--block", "*.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  bool page = false, css = false;
  for (const HttpRequest& q : site.requests()) {
    EXPECT_NE(q.path, "/dot.png") << "a blocked request reached the server";
    if (q.path == "/emulation.html" || q.path == "/emulation.css") {
      EXPECT_EQ(q.header("X-Brovik"), "uno dos") << q.path;
      EXPECT_EQ(q.header("X-Otro"), "3") << q.path;
      (q.path == "/emulation.css" ? css : page) = true;
    }
  }
  EXPECT_TRUE(page && css);
  std::ifstream f(har);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto doc = parseJson(std::string_view(text));
  ASSERT_TRUE(doc.has_value()) << text;
  bool blocked = false;
  for (const JsonValue& e : jsonObj(&doc->root, "log")->find("entries")->asArray()) {
    if (jsonStr(jsonObj(&e, "request"), "url") != site.url("/dot.png")) continue;
    blocked = true;
    EXPECT_EQ(jsonStr(&e, "_error"), "blocked:inspector");
    EXPECT_EQ(jsonNum(jsonObj(&e, "response"), "status"), 0);
  }
  EXPECT_TRUE(blocked) << text;
}

// In a batch a setting holds from its line to the end, whichever line
// gives it; a capture of another size gives the window back.
TEST_F(Emulation, SettingsAcrossTheLinesOfABatch) {
  TempDir dir;
  RunOptions in;
  in.input = "navigate --url " + site.url("/emulation.html") +
             "\n"
             "evaluate --js innerWidth\n"
             "emulate --viewport 500x400\n"
             "evaluate --js innerWidth\n"
             "screenshot --out " + dir.file("small.png") + " --width 300 --height 200\n"
             "evaluate --js innerWidth\n"
             "evaluate --viewport 600x400 --color-scheme dark --js innerWidth\n"
             "evaluate --json --js '[innerWidth, matchMedia(\"(prefers-color-scheme: dark)\").matches]'\n"
             "emulate --viewport 600x400@2 --header 'X-Lote: 1'\n"
             // Waiting for the network leaves the domain the header needs on.
             "wait-network-idle --idle-ms 50 --timeout 5\n"
             "evaluate --js 'fetch(\"/emulation.css\").then(() => devicePixelRatio)'\n";
  RunResult r = run({"batch", "--user-agent", "lote/1"}, in);
  EXPECT_EQ(r.out, "1280\n500\n" + dir.file("small.png") + "\n500\n600\n[600,true]\n2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const auto asked = site.requests();
  auto css = std::find_if(asked.rbegin(), asked.rend(), [](const HttpRequest& q) { return q.path == "/emulation.css"; });
  ASSERT_NE(css, asked.rend());
  EXPECT_EQ(css->header("X-Lote"), "1");
  EXPECT_EQ(css->header("User-Agent"), "lote/1");
  EXPECT_EQ(run({"evaluate", "--js", "innerWidth"}).out, "1280\n");

  // A setting the browser refuses ends the line like any failure.
  RunOptions bad;
  bad.input = "emulate --timezone Nowhere/Never\nevaluate --js 1\n";
  RunResult refused = run({"batch", "--keep-going"}, bad);
  EXPECT_EQ(refused.out, "1\n");
  EXPECT_EQ(refused.err,
            "brovik: emulate: --timezone: cdp Emulation.setTimezoneOverride: error -32602: Invalid timezone id\n");
  EXPECT_EQ(refused.status, 1);
}

// A call without settings sends the browser nothing more than before; one
// with settings sends their commands before its own.
TEST(EmulationCost, NoSettingsNoCommand) {
  using namespace brovik::testing;
  for (bool withSettings : {false, true}) {
    std::mutex mu;
    std::vector<std::string> methods;
    TestPeer peer([&](int fd) {
      acceptWebSocket(fd);
      for (;;) {
        std::string f = readClientFrame(fd);
        if (f.empty()) return;
        auto doc = parseJson(std::string_view(f));
        {
          std::lock_guard lk(mu);
          methods.emplace_back(jsonStr(&doc->root, "method"));
        }
        sendAll(fd, serverFrame("{\"id\":" + std::to_string(static_cast<int64_t>(jsonNum(&doc->root, "id"))) +
                                ",\"result\":{\"result\":{\"type\":\"number\",\"value\":2}}}"));
      }
    });
    const std::string ws = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/devtools/page/P";
    HttpServer devtools([&](const HttpRequest&) {
      HttpResponse r;
      r.contentType = "application/json";
      r.body = R"([{"id":"P","type":"page","url":"about:blank","webSocketDebuggerUrl":")" + ws + "\"}]";
      return r;
    });
    std::vector<std::string> args = {"evaluate", "--port", std::to_string(devtools.port()), "--js", "1+1"};
    if (withSettings) {
      args.insert(args.end(), {"--viewport", "300x200", "--timezone", "UTC"});
    }
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Page.enable and Inspector.enable are the session's own, posted first
    // to watch for dialogs and a renderer that ended. A window size set
    // costs a look at the page's own size before, and at the end its
    // clearing and looks until the page sees that size again (here at
    // once: the peer answers the same each time).
    const std::vector<std::string> want =
        withSettings ? std::vector<std::string>{"Page.enable", "Inspector.enable", "Runtime.evaluate",
                                                "Emulation.setDeviceMetricsOverride", "Emulation.setTimezoneOverride",
                                                "Runtime.evaluate", "Emulation.clearDeviceMetricsOverride",
                                                "Runtime.evaluate"}
                     : std::vector<std::string>{"Page.enable", "Inspector.enable", "Runtime.evaluate"};
    std::lock_guard lk(mu);
    EXPECT_EQ(methods, want);
  }
}

}  // namespace
}  // namespace brovik::e2e
