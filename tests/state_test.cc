// state save and state load against real headless Chromiums: a session
// saved in one browser, the browser gone, the session loaded into a new
// one, and the site sees it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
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
  const size_t asked = site.requests().size();
  RunResult loaded = run({"state", "load", "--file", file});
  EXPECT_EQ(loaded.out, "cookies=1 localStorage=1 sessionStorage=1\n");
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.status, 0);
  // The storage went in without asking the site for anything.
  EXPECT_EQ(site.requests().size(), asked);
  ASSERT_EQ(run({"navigate", "--url", site.url("/account")}).status, 0);
  EXPECT_EQ(run({"evaluate", "--js", "document.title"}).out, "alice\n");
  EXPECT_EQ(site.requests().back().header("Cookie"), "sid=s3cret");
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

}  // namespace
}  // namespace brovik::e2e
