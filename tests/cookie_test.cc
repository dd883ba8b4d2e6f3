// set-cookie: what is sent (scripted DevTools endpoint), and the cookie as
// a real headless Chromium then holds it; get-cookies and delete-cookies
// against cookies a page made, read back in both forms and used by curl.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>

#include "functions/transport/cdp_connect.h"
#include "functions/page/cookies.h"
#include "functions/transport/test_peer.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

namespace tp = brovik::testing;

// A DevTools endpoint whose one page answers the first command with
// `answer` (members after the id) and keeps the command as received. The
// Page.enable and Inspector.enable every page session posts first (ids 1
// and 2) go unanswered.
class FakeBrowser {
 public:
  explicit FakeBrowser(std::string answer)
      : answer_(std::move(answer)),
        page_([this](int fd) {
          tp::acceptWebSocket(fd);
          std::string cmd = tp::readPageCommand(fd);
          {
            std::lock_guard lk(mu_);
            command_ = cmd;
          }
          tp::sendAll(fd, tp::serverFrame("{\"id\":3," + answer_ + "}"));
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
  return R"({"id":3,"method":"Network.setCookie","params":)" + std::string(params) + "}";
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
  // A bare -http-only is true; "false" after it is a word left over, a
  // usage error: no cookie is set the opposite way of what was meant.
  FakeBrowser browser(R"("result":{"success":true})");
  RunResult r = browser.run({"--name", "a", "--value", "b", "--domain", "example", "--http-only", "false"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: set-cookie: argumento inesperado: \"false\"\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(browser.command(), "");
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

// A site whose /set page makes two cookies, one in its answer's header
// (HttpOnly, an hour long, SameSite=Lax) and one from its script (a
// session cookie); every request's Cookie header is kept.
class Cookies : public SetCookie {
 protected:
  void SetUpCookies() {
    quiet({"delete-cookies", "--all"});
    ASSERT_EQ(run({"navigate", "--url", shop.url("/set")}).status, 0);
    ASSERT_EQ(eval("document.cookie"), "js=1");
  }
  static void quiet(std::vector<std::string> args) {
    RunResult r = run(args);
    EXPECT_EQ(r.out + r.err, "") << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
  }
  static std::string out(std::vector<std::string> args) {
    RunResult r = run(args);
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
    return r.out;
  }
  HttpServer shop{[](const HttpRequest& req) {
    HttpResponse r;
    if (req.path == "/set") {
      r.headers.push_back({"Set-Cookie", "srv=2; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax"});
      r.body = "<!DOCTYPE html><title>set</title><script>document.cookie = 'js=1; path=/';</script>";
    } else {
      r.body = "ok";
    }
    return r;
  }};
  TempDir dir;
};

// The expiry of the header's cookie: an hour from now, within a minute.
void expectAnHourAhead(const std::string& text) {
  double at = std::atof(text.c_str());
  double now = static_cast<double>(std::time(nullptr));
  EXPECT_GT(at, now + 3540) << text;
  EXPECT_LT(at, now + 3660) << text;
}

TEST_F(Cookies, ReadBackAsJson) {
  SetUpCookies();
  std::string json = out({"get-cookies"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex("\"expires\": ([0-9.e+]+),"))) << json;
  expectAnHourAhead(m[1]);
  std::string shown = json.substr(0, m.position(1)) + "N" + json.substr(m.position(1) + m.length(1));
  const std::string srv =
      "  {\n"
      "    \"name\": \"srv\",\n"
      "    \"value\": \"2\",\n"
      "    \"domain\": \"127.0.0.1\",\n"
      "    \"path\": \"/\",\n"
      "    \"expires\": N,\n"
      "    \"httpOnly\": true,\n"
      "    \"secure\": false,\n"
      "    \"sameSite\": \"Lax\"\n"
      "  }";
  const std::string js =
      "  {\n"
      "    \"name\": \"js\",\n"
      "    \"value\": \"1\",\n"
      "    \"domain\": \"127.0.0.1\",\n"
      "    \"path\": \"/\",\n"
      "    \"expires\": -1,\n"
      "    \"httpOnly\": false,\n"
      "    \"secure\": false\n"
      "  }";
  // The browser's order, which is not always the same.
  EXPECT_TRUE(shown == "[\n" + srv + ",\n" + js + "\n]\n" || shown == "[\n" + js + ",\n" + srv + "\n]\n") << json;
  json = out({"get-cookies", "--format", "json"});
  EXPECT_NE(json.find("\"name\": \"srv\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"js\""), std::string::npos) << json;

}

TEST_F(Cookies, NetscapeFileThatCurlSends) {
  SetUpCookies();
  std::string text = out({"get-cookies", "--format", "netscape"});
  const std::string srv = "#HttpOnly_127\\.0\\.0\\.1\tFALSE\t/\tFALSE\t([0-9]+)\tsrv\t2\n";
  const std::string js = "127\\.0\\.0\\.1\tFALSE\t/\tFALSE\t0\tjs\t1\n";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("# Netscape HTTP Cookie File\n(" + srv + js + "|" + js + srv + ")")))
      << text;
  expectAnHourAhead(m[2].matched ? m[2] : m[3]);

  std::string jar = dir.file("cookies.txt");
  std::ofstream(jar) << text;
  RunResult r = runProgram("/usr/bin/curl", {"-sS", "--noproxy", "*", "-b", jar, shop.url("/echo")});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok");
  std::string sent = shop.requests().back().header("Cookie");
  EXPECT_NE(sent.find("srv=2"), std::string::npos) << sent;
  EXPECT_NE(sent.find("js=1"), std::string::npos) << sent;
}

TEST_F(Cookies, DeletedOnesAreGone) {
  SetUpCookies();
  const std::string header = "# Netscape HTTP Cookie File\n";
  auto names = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"get-cookies", "--format", "netscape"});
    // The names, sorted: the browser's order is not always the same.
    std::string text = out(args), got;
    std::vector<std::string> found;
    for (size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) {
      size_t end = text.find('\n', at + 1);
      std::string line = text.substr(at + 1, end - at - 1);
      size_t sixth = 0;
      for (int i = 0; i < 5; i++) sixth = line.find('\t', sixth) + 1;
      found.push_back(line.substr(sixth, line.find('\t', sixth) - sixth));
    }
    std::sort(found.begin(), found.end());
    for (const auto& n : found) got += n + " ";
    return got;
  };
  // Without --url or --domain: the cookies of the page's own address.
  quiet({"delete-cookies", "--name", "js"});
  EXPECT_EQ(names({}), "srv ");
  EXPECT_EQ(eval("document.cookie"), "");

  // Another host's cookies, read and deleted through its URL or domain.
  const std::string other = "http://localhost:" + std::to_string(shop.port()) + "/";
  for (std::string n : {"a", "b"}) {
    quiet({"set-cookie", "--name", n, "--value", "1", "--domain", "localhost"});
  }
  EXPECT_EQ(names({}), "srv ");
  EXPECT_EQ(names({"--url", other}), "a b ");
  EXPECT_EQ(names({"--url", other, "--url", shop.url("/")}), "a b srv ");
  RunResult none = run({"delete-cookies", "--name", "a", "--domain", "localhost", "--path", "/elsewhere"});
  EXPECT_EQ(none.err, "brovik: delete-cookies: no hay cookie \"a\" para el dominio localhost con path /elsewhere\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(names({"--url", other}), "a b ");
  quiet({"delete-cookies", "--name", "a", "--domain", "localhost"});
  EXPECT_EQ(names({"--url", other}), "b ");
  quiet({"delete-cookies", "--name", "b", "--url", other});
  EXPECT_EQ(names({"--url", other}), "");
  // A name nothing has deletes nothing, and says so.
  none = run({"delete-cookies", "--name", "nada"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "brovik: delete-cookies: no hay cookie \"nada\" para " + shop.url("/set") + "\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(names({}), "srv ");

  quiet({"delete-cookies", "--all"});
  EXPECT_EQ(out({"get-cookies", "--format", "netscape"}), header);
  EXPECT_EQ(out({"get-cookies"}), "[]\n");
}

// A cookie for a whole domain (Domain=hn.test, set by www.hn.test) goes
// however it is named: by the page's address, by a URL it would be sent
// to, by its domain with or without the leading dot. The host's own
// cookie stays; a second deletion finds nothing and says so.
TEST(DeleteCookies, DomainCookieGoesHoweverItIsNamed) {
  Chromium browser({"--host-resolver-rules=MAP *.hn.test 127.0.0.1, MAP hn.test 127.0.0.1"});
  // Only the page sets the cookies: the icon the browser asks for after
  // the load (late on a busy machine) must not set them again after a
  // deletion.
  HttpServer site([](const HttpRequest& req) {
    HttpResponse r;
    if (req.path != "/") {
      r.status = 404;
      return r;
    }
    r.headers.push_back({"Set-Cookie", "sess=1; Domain=hn.test; Path=/"});
    r.headers.push_back({"Set-Cookie", "own=2; Path=/"});
    r.body = "<!DOCTYPE html><title>hn</title>";
    return r;
  });
  const std::string page = "http://www.hn.test:" + std::to_string(site.port()) + "/";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--port", browser.portText()});
    return runBrovik(args);
  };
  auto names = [&] {
    RunResult r = run({"get-cookies", "--url", page, "--format", "netscape"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got;
    for (const char* n : {"\town\t", "\tsess\t"}) {
      if (r.out.find(n) != std::string::npos) got += std::string(n + 1, std::strlen(n) - 2) + " ";
    }
    return got;
  };
  struct Case {
    std::vector<std::string> how;
    std::string where;  // as the second deletion names it
  } cases[] = {
      {{}, page},
      {{"--url", page}, page},
      {{"--url", page + "deeper/page?q=1"}, page + "deeper/page?q=1"},
      {{"--domain", "hn.test"}, "el dominio hn.test"},
      {{"--domain", ".hn.test"}, "el dominio .hn.test"},
      {{"--domain", "HN.test", "--path", "/"}, "el dominio HN.test con path /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_EQ(run({"navigate", "--url", page}).status, 0);
    ASSERT_EQ(names(), "own sess ");
    std::vector<std::string> args = {"delete-cookies", "--name", "sess"};
    args.insert(args.end(), c.how.begin(), c.how.end());
    RunResult r = run(args);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names(), "own ");
    r = run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brovik: delete-cookies: no hay cookie \"sess\" para " + c.where + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace brovik::e2e
