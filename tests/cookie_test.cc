// set-cookie: what is sent (scripted DevTools endpoint), and the cookie as
// a real headless Chromium then holds it.

#include <gtest/gtest.h>

#include <mutex>

#include "functions/browser/cdp_connect.h"
#include "functions/browser/cdp_set_cookie.h"
#include "functions/browser/test_peer.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

namespace tp = brovik::testing;

// A DevTools endpoint whose one page answers the first command with
// `answer` (members after the id) and keeps the command as received.
class FakeBrowser {
 public:
  explicit FakeBrowser(std::string answer)
      : answer_(std::move(answer)),
        page_([this](int fd) {
          tp::acceptWebSocket(fd);
          std::string cmd = tp::readClientFrame(fd);
          {
            std::lock_guard lk(mu_);
            command_ = cmd;
          }
          tp::sendAll(fd, tp::serverFrame("{\"id\":1," + answer_ + "}"));
          tp::readClientFrame(fd);
        }),
        devtools_([this](const HttpRequest&) {
          HttpResponse r;
          r.contentType = "application/json";
          r.body = R"([{"id":"P","type":"page","title":"t","url":"about:blank","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                   std::to_string(page_.port()) + R"(/devtools/page/P"}])";
          return r;
        }) {}

  RunResult run(std::vector<std::string> args) {
    // The connection flags first: a positional argument ends the flags.
    args.insert(args.begin(), {"set-cookie", "--host=127.0.0.1", "--port=" + std::to_string(devtools_.port())});
    return runBrovik(args);
  }
  std::string command() {
    std::lock_guard lk(mu_);
    return command_;
  }

 private:
  std::string answer_;
  std::mutex mu_;
  std::string command_;
  tp::TestPeer page_;
  HttpServer devtools_;
};

std::string setCookieCommand(std::string_view params) {
  return R"({"id":1,"method":"Network.setCookie","params":)" + std::string(params) + "}";
}

TEST(SetCookieSent, ExactlyTheFiveMembers) {
  struct Case {
    std::vector<std::string> args;
    std::string params;
  } cases[] = {
      {{"--name", "a", "--value", "b", "--domain", "example"},
       R"({"domain":"example","httpOnly":true,"name":"a","path":"/","value":"b"})"},
      {{"--name", "a", "--value", "b", "--domain", "example", "--path="},
       R"({"domain":"example","httpOnly":true,"name":"a","path":"/","value":"b"})"},
      {{"--name", "a", "--value", "b", "--domain", "example", "--path", "/x y", "--http-only=false"},
       R"({"domain":"example","httpOnly":false,"name":"a","path":"/x y","value":"b"})"},
      {{"--name", "a", "--value", "b", "--domain", "example", "--http-only=true"},
       R"({"domain":"example","httpOnly":true,"name":"a","path":"/","value":"b"})"},
      // A bare -http-only is true; "false" after it is a positional argument.
      {{"--name", "a", "--value", "b", "--domain", "example", "--http-only", "false"},
       R"({"domain":"example","httpOnly":true,"name":"a","path":"/","value":"b"})"},
      {{"-name=<s\"id>", "-value=caf\xc3\xa9;\n", "-domain=.example.com"},
       R"({"domain":".example.com","httpOnly":true,"name":"\u003cs\"id\u003e","path":"/","value":"café;\n"})"},
  };
  for (const auto& k : cases) {
    FakeBrowser browser(R"("result":{"success":true})");
    RunResult r = browser.run(k.args);
    EXPECT_EQ(r.out + r.err, "") << k.params;
    EXPECT_EQ(r.status, 0) << k.params;
    EXPECT_EQ(browser.command(), setCookieCommand(k.params));
  }
}

TEST(SetCookieSent, AnswersOfTheBrowser) {
  struct Case {
    std::string answer;
    std::string err;
    int status;
  } cases[] = {
      {R"("result":{"success":true})", "", 0},
      // Whatever else the result holds, only an explicit false is a refusal.
      {R"("result":{})", "", 0},
      {R"("result":{"success":"no"})", "", 0},
      {R"("result":{"success":false})", "brovik: set-cookie: cdp set cookie: el navegador no guardo la cookie \"a\"\n",
       1},
      // A refusal as a CDP error reads as the session words it, nothing added.
      {R"("error":{"code":-32602,"message":"Sanitizing cookie failed"})",
       "brovik: set-cookie: cdp Network.setCookie: error -32602: Sanitizing cookie failed\n", 1},
  };
  for (const auto& k : cases) {
    FakeBrowser browser(k.answer);
    RunResult r = browser.run({"--name", "a", "--value", "b", "--domain", "example"});
    EXPECT_EQ(r.out, "") << k.answer;
    EXPECT_EQ(r.err, k.err) << k.answer;
    EXPECT_EQ(r.status, k.status) << k.answer;
  }
}

TEST(SetCookieFlags, RequiredFlagsBeforeConnecting) {
  HttpServer devtools([](const HttpRequest&) { return HttpResponse{}; });
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--name", "a", "--value", "b"},
      {"--name", "a", "--domain", "example"},
      {"--name", "a", "--value=", "--domain", "example"},
      {"--value", "b", "--domain", "example"},
      {"--name=", "--value", "b", "--domain", "example", "--path", "/"},
  };
  for (auto args : cases) {
    args.insert(args.begin(), "set-cookie");
    args.push_back("--port");
    args.push_back(std::to_string(devtools.port()));
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brovik: --name, --value y --domain obligatorios\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(devtools.requests().empty());
}

// Pages on loopback whose requests show the cookies the browser sends.
class SetCookie : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args);
  }
  static std::string eval(const std::string& js) {
    RunResult r = run({"evaluate", "--js", js});
    return r.status == 0 ? r.out.substr(0, r.out.size() - 1) : "error: " + r.err;
  }
  // Opens `path` on `host` and returns what the page sees in
  // document.cookie, and the Cookie header its request carried.
  std::pair<std::string, std::string> visit(const std::string& host, const std::string& path) {
    std::string url = "http://" + host + ":" + std::to_string(site.port()) + path;
    RunResult r = run({"navigate", "--url", url});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string header;
    for (const auto& req : site.requests()) {
      if (req.path == path) header = req.header("Cookie");
    }
    return {eval("document.cookie"), header};
  }
  HttpServer site{[](const HttpRequest&) {
    HttpResponse r;
    r.body = "<!DOCTYPE html><title>cookie</title><p>cookie";
    return r;
  }};
};

TEST_F(SetCookie, VisibleToThePageOnlyWithoutHttpOnly) {
  RunResult r = run({"set-cookie", "--name", "seen", "--value", "v1", "--domain", "127.0.0.1", "--http-only=false"});
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(r.status, 0);
  r = run({"set-cookie", "--name", "hidden", "--value", "v2", "--domain", "127.0.0.1"});
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(r.status, 0);

  auto [page, header] = visit("127.0.0.1", "/first");
  EXPECT_NE(page.find("seen=v1"), std::string::npos) << page;
  EXPECT_EQ(page.find("hidden"), std::string::npos) << page;
  // Both are stored and go with the request.
  EXPECT_NE(header.find("seen=v1"), std::string::npos) << header;
  EXPECT_NE(header.find("hidden=v2"), std::string::npos) << header;
}

TEST_F(SetCookie, DomainAndPathDecideWhereItGoes) {
  ASSERT_EQ(run({"set-cookie", "--name", "lh", "--value", "1", "--domain", "localhost", "--http-only=false"}).status, 0);
  ASSERT_EQ(run({"set-cookie", "--name", "root", "--value", "2", "--domain", "localhost", "--http-only=false",
                 "--path="})
                .status,
            0);
  ASSERT_EQ(run({"set-cookie", "--name", "deep", "--value", "3", "--domain", "localhost", "--http-only=false",
                 "--path", "/only"})
                .status,
            0);
  EXPECT_EQ(visit("localhost", "/elsewhere/page").first, "lh=1; root=2");
  EXPECT_EQ(visit("localhost", "/only/page").first, "deep=3; lh=1; root=2");
  // Another host of the same machine gets none of them.
  std::string other = visit("127.0.0.1", "/only/page").first;
  EXPECT_EQ(other.find("lh="), std::string::npos) << other;
  EXPECT_EQ(other.find("deep="), std::string::npos) << other;
}

TEST_F(SetCookie, RefusedByTheBrowser) {
  // Chromium refuses with a CDP error of its own words.
  for (std::string domain : {".", "::1", "a%b"}) {
    RunResult r = run({"set-cookie", "--name", "a", "--value", "b", "--domain", domain});
    EXPECT_EQ(r.out, "") << domain;
    EXPECT_EQ(r.err, "brovik: set-cookie: cdp Network.setCookie: error -32602: Sanitizing cookie failed\n") << domain;
    EXPECT_EQ(r.status, 1) << domain;
  }
  RunResult r = run({"set-cookie", "--name", "__Host-a", "--value", "b", "--domain", "127.0.0.1"});
  EXPECT_EQ(r.err, "brovik: set-cookie: cdp Network.setCookie: error -32602: Sanitizing cookie failed\n");
  EXPECT_EQ(r.status, 1);

  // An empty domain never leaves the command line; the operation itself
  // sends it, and the browser's words come back unchanged.
  auto c = CdpConnectHost("127.0.0.1", Chromium::shared().port());
  ASSERT_TRUE(c) << c.error().message();
  auto st = CdpSetCookie(c->get(), "a", "b", "", "", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "cdp Network.setCookie: error -32602: At least one of the url or domain needs to be specified");
}

}  // namespace
}  // namespace brovik::e2e
