// state save and state load against real headless Chromiums: a session
// saved in one browser, the browser gone, the session loaded into a new
// one, and the site sees it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "tests/harness/browser_test.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A site with a session: /login sets an HttpOnly cookie and keeps a token
// in localStorage and a step in sessionStorage; /account tells who the
// cookie names.
HttpResponse siteWithSession(const HttpRequest& req) {
  HttpResponse r;
  if (req.path == "/login") {
    r.headers.emplace_back("Set-Cookie", "sid=s3cret; Path=/; HttpOnly");
    r.body = "<title>login</title><script>localStorage.setItem('token', 't-\\u00e9\"1\"');"
             "sessionStorage.setItem('step', '2');</script>";
  } else if (req.path == "/account") {
    r.body = req.header("Cookie").find("sid=s3cret") != std::string::npos ? "<title>alice</title>" : "<title>guest</title>";
  } else {
    r.status = 404;
  }
  return r;
}

TEST(State, SavedLoadedIntoAnotherBrowserAndTheSiteSeesTheSession) {
  HttpServer site(siteWithSession);
  TempDir dir;
  const std::string file = dir.file("session.json");
  // An older file of that name, readable by all: the new one is not.
  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0644);
  {
    Chromium first;
    auto run = [&](std::vector<std::string> args) {
      args.push_back("--port");
      args.push_back(first.portText());
      return runBrovik(args);
    };
    // A page without an origin of its own has no session.
    ASSERT_EQ(run({"navigate", "--url", "about:blank"}).status, 0);
    RunResult blank = run({"state", "save", "--out", file});
    EXPECT_EQ(blank.err, "brovik: state: cdp state: la pagina \"about:blank\" no tiene origen propio\n");
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(readFile(file), "old");

    ASSERT_EQ(run({"navigate", "--url", site.url("/login")}).status, 0);
    // The operation may also come last.
    RunResult saved = runBrovik({"state", "--port", first.portText(), "--out", file, "save"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, file + "\n");
  }
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = parseJson(std::string_view(readFile(file)));
  ASSERT_TRUE(doc.has_value()) << readFile(file);
  EXPECT_EQ(jsonStr(&doc->root, "origin"), site.url(""));
  const JsonValue& cookie = doc->root.find("cookies")->asArray().at(0);
  EXPECT_EQ(jsonStr(&cookie, "name"), "sid");
  EXPECT_TRUE(cookie.find("httpOnly")->asBool());
  EXPECT_EQ(toJson(*doc->root.find("localStorage")).value(), R"([{"name":"token","value":"t-é\"1\""}])");

  // A new browser with a fresh profile knows nothing of the session until
  // it is loaded.
  Chromium second;
  auto run = [&](std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(second.portText());
    return runBrovik(args);
  };
  ASSERT_EQ(run({"navigate", "--url", site.url("/account")}).status, 0);
  EXPECT_EQ(run({"evaluate", "--js", "document.title"}).out, "guest\n");
  ASSERT_EQ(run({"navigate", "--url", "about:blank"}).status, 0);
  // The site's pages asked for so far: the icon the browser asks for after
  // a load may come at any time and says nothing of the session.
  auto pages = [&] {
    std::vector<HttpRequest> got;
    for (const auto& req : site.requests()) {
      if (req.path != "/favicon.ico") got.push_back(req);
    }
    return got;
  };
  const size_t asked = pages().size();
  RunResult loaded = run({"state", "load", "--file", file});
  EXPECT_EQ(loaded.out, "cookies=1 localStorage=1 sessionStorage=1\n");
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.status, 0);
  // The storage went in without asking the site for anything.
  EXPECT_EQ(pages().size(), asked);
  ASSERT_EQ(run({"navigate", "--url", site.url("/account")}).status, 0);
  EXPECT_EQ(run({"evaluate", "--js", "document.title"}).out, "alice\n");
  EXPECT_EQ(pages().back().header("Cookie"), "sid=s3cret");
  EXPECT_EQ(run({"evaluate", "--json", "--js", "[localStorage.getItem('token'), sessionStorage.getItem('step'), document.cookie]"})
                .out,
            "[\"t-\xc3\xa9\\\"1\\\"\",\"2\",\"\"]\n");

  // Loading again on the site's own page writes into it directly.
  RunResult again = run({"state", "load", "--file", file});
  EXPECT_EQ(again.out, "cookies=1 localStorage=1 sessionStorage=1\n");
  EXPECT_EQ(run({"evaluate", "--js", "location.pathname"}).out, "/account\n");

  // A file that is not a session is refused before connecting.
  std::ofstream(dir.file("bad.json")) << R"({"origin":"http://h","cookies":[{"name":1}]})";
  RunResult bad = run({"state", "load", "--file", dir.file("bad.json")});
  EXPECT_EQ(bad.err, "brovik: state: " + dir.file("bad.json") + ": cookies[0]: miembro name de tipo inesperado\n");
  EXPECT_EQ(bad.status, 1);
}

class StateLoad : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", site.url("/index.html")}).status, 0); }

  // Writes a session document with the given members after the origin.
  std::string file(const std::string& origin, const std::string& members) {
    const std::string path = dir.file("session.json");
    std::ofstream(path, std::ios::trunc) << "{\"origin\":\"" << origin << "\"" << members << "}";
    return path;
  }

  HttpServer site{serveFixture};
  TempDir dir;
};

// The file is data: an origin other than a web page's is refused before
// anything is sent, so that no script of the file runs in the open page.
TEST_F(StateLoad, OnlyWebOriginsAndNothingDone) {
  const std::string origin = "javascript:document.title='pwned:'+document.cookie";
  const std::string path =
      file(origin, R"(,"cookies":[{"name":"planted","value":"1","domain":"127.0.0.1","path":"/"}],)"
                   R"("localStorage":[{"name":"planted","value":"1"}])");
  RunResult r = run({"state", "load", "--file", path});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: state: " + path + ": origen \"" + origin +
                       "\" no admitido (solo http:// o https:// y un host)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("document.title + ' ' + location.href + ' [' + document.cookie + '] ' + localStorage.length"),
            "brovik fixture " + site.url("/index.html") + " [] 0");
}

// A file larger than any session is refused before it is read (a sparse
// file: nothing is on the disk).
TEST_F(StateLoad, AFileOverTheLimitIsNotRead) {
  const std::string path = file("http://127.0.0.1", "");
  ASSERT_EQ(::truncate(path.c_str(), (off_t(64) << 20) + 1), 0);
  RunResult r = run({"state", "load", "--file", path});
  EXPECT_EQ(r.err, "brovik: state: " + path + ": pasa del limite de 67108864 bytes\n");
  EXPECT_EQ(r.status, 1);
}

// A load that fails half way (the storage full after some items) takes
// back everything it wrote: the items, and the cookies set before them.
TEST_F(StateLoad, AllOrNothing) {
  ASSERT_EQ(eval("localStorage.setItem('a', 'old'); sessionStorage.setItem('s', 'old');"
                 "document.cookie = 'k=old; path=/'; document.cookie"),
            "k=old");
  std::string members = R"(,"cookies":[{"name":"k","value":"new","domain":"127.0.0.1","path":"/"},)"
                        R"({"name":"n","value":"new","domain":"127.0.0.1","path":"/"}],"localStorage":[)"
                        R"({"name":"a","value":"new"})";
  for (const char* name : {"b", "c", "d", "e"}) members += std::string(R"(,{"name":")") + name + R"(","value":"x"})";
  // More than the browser lets one origin store.
  members += R"(,{"name":"big","value":")" + std::string(6 << 20, 'x') + R"("}],)";
  members += R"("sessionStorage":[{"name":"s","value":"new"}])";
  const std::string path = file(site.url(""), members);
  RunResult r = run({"state", "load", "--file", path});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: state: cdp state: guardar el almacenamiento: QuotaExceededError: Failed to execute "
                   "'setItem' on 'Storage': Setting the value of 'big' exceeded the quota.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("JSON.stringify([localStorage.length, localStorage.a, sessionStorage.length, sessionStorage.s,"
                 " document.cookie])"),
            R"([1,"old",1,"old","k=old"])");
}

}  // namespace
}  // namespace brovik::e2e
