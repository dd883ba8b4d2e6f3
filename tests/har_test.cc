// har-record against a real headless Chromium and a loopback fixture site,
// and against a scripted DevTools endpoint for what a real browser does
// not do.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <future>
#include <thread>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "functions/transport/test_peer.h"
#include "functions/support/crypto.h"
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

// A port on which nothing listens any more.
int closedPort() {
  auto* gone = new HttpServer([](const HttpRequest&) { return HttpResponse{}; });
  int port = gone->port();
  delete gone;
  return port;
}

HttpResponse redirect(int status, std::string location) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The fixture pages under /har/, plus the dynamic routes: images, a
// 301 -> 302 -> 200 chain, a JSON endpoint for POSTs, two redirected form
// posts (303 and 307), a page that sets cookies, a gzipped script and a
// long text.
struct HarSite {
  int closed = closedPort();
  // The end of a WebSocket's talk, told by its peer: until then (or 30 s)
  // the image /har/after-socket.svg is not answered, so that the page that
  // shows it loads only once its socket is done, however slow the machine.
  std::mutex socketMu;
  std::condition_variable socketCv;
  bool socketDone = false;
  void endSocket() {
    std::lock_guard lock(socketMu);
    socketDone = true;
    socketCv.notify_all();
  }
  HttpServer server{[this](const HttpRequest& req) { return serve(req); }};

  HttpResponse serve(const HttpRequest& req) {
    const std::string& p = req.path;
    if (p == "/har/after-socket.svg") {
      std::unique_lock lock(socketMu);
      socketCv.wait_for(lock, std::chrono::seconds(30), [this] { return socketDone; });
    }
    if (p.starts_with("/har/img/") || p == "/har/after-socket.svg") {
      HttpResponse r;
      r.contentType = "image/svg+xml";
      r.body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
      return r;
    }
    if (p == "/har/redirect/1") return redirect(301, "/har/redirect/2");
    if (p == "/har/redirect/2") return redirect(302, "/har/final.js");
    if (p == "/har/form303") return redirect(303, "/har/done");
    if (p == "/har/form307") return redirect(307, "/har/api307");
    if (p == "/har/api" || p == "/har/api307" || p == "/har/done") {
      HttpResponse r;
      r.contentType = "application/json";
      r.body = R"({"ok":true})";
      return r;
    }
    if (p == "/har/big.txt") {
      HttpResponse r;
      r.contentType = "text/plain";
      r.body = std::string(3000, 'b');
      return r;
    }
    if (p == "/har/zipped.js") {
      HttpResponse r;
      r.contentType = "application/javascript";
      r.headers.emplace_back("Content-Encoding", "gzip");
      r.body = readFile(fixturesDir() + "/har/zipped.js.gz");
      return r;
    }
    if (p == "/har/never") {  // a server that keeps the browser waiting
      HttpResponse r;
      r.delayMs = 600000;
      return r;
    }
    if (p == "/har/revalidated.html") {
      HttpResponse r;
      r.body = "<!DOCTYPE html><title>r</title><script src=\"/har/etag.js\"></script>";
      return r;
    }
    if (p == "/har/etag.js") {
      // Kept by the browser and asked for again each time: the second
      // answer is a 304 of its own headers.
      const std::string body = "var etag = 1;\n";
      HttpResponse r;
      r.raw = req.header("If-None-Match") == "\"v1\""
                  ? "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nCache-Control: no-cache\r\nX-Wire: 304\r\n"
                    "Connection: close\r\n\r\n"
                  : "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nETag: \"v1\"\r\n"
                    "Cache-Control: no-cache\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
      return r;
    }
    HttpResponse r = serveFixture(req);
    if (p == "/har/cookies.html") {
      r.headers.emplace_back("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
      r.headers.emplace_back("Set-Cookie", "theme=dark; Max-Age=3600");
      r.headers.emplace_back("Set-Cookie", "lang=es; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/har");
    }
    if (p == "/har/page.html") {
      size_t at = r.body.find("CLOSED_PORT");
      if (at != std::string::npos) r.body.replace(at, 11, std::to_string(closed));
    }
    return r;
  }
  std::string url(std::string_view path) const { return server.url(path); }
};

class HarRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args);
  }
};

// The har-validator package (npm), installed outside the source tree:
// BROVIK_HAR_VALIDATOR names the folder given to npm's --prefix, else
// /tmp/brovik-har-validator. Empty when node or the package is missing.
std::string harValidatorModule() {
  const char* env = std::getenv("BROVIK_HAR_VALIDATOR");
  std::string dir = env && *env ? env : "/tmp/brovik-har-validator";
  std::string module = dir + "/node_modules/har-validator";
  if (access((module + "/package.json").c_str(), R_OK) != 0) return "";
  return module;
}

std::string nodePath() { return findOnPath("node"); }

// Checks the file against the HAR 1.2 schema with an outside validator;
// skips the test when the validator is not installed.
void expectValidHar(const std::string& path) {
  std::string module = harValidatorModule();
  std::string node = nodePath();
  if (module.empty() || node.empty()) {
    GTEST_SKIP() << "HAR schema check skipped: needs node and the npm package har-validator, installed with "
                    "`npm install --prefix /tmp/brovik-har-validator har-validator` (or in the folder named by "
                    "BROVIK_HAR_VALIDATOR)";
  }
  std::string script =
      "const v = require(process.argv[1]);"
      "const har = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
      "v.har(har).then(() => process.stdout.write('valid'),"
      " e => { process.stdout.write(JSON.stringify(e.errors || String(e))); process.exitCode = 1; });";
  RunResult check = runProgram(node, {"-e", script, module, path});
  EXPECT_EQ(check.out, "valid") << check.err;
  EXPECT_EQ(check.status, 0);
}

// The entries of a document, each under the path (and query) of its URL
// on the site.
std::map<std::string, const JsonValue*> entriesByPath(const JsonDoc& doc, const std::string& prefix) {
  std::map<std::string, const JsonValue*> byPath;
  const JsonValue* entries = jsonObj(&doc.root, "log")->find("entries");
  for (const JsonValue& e : entries->asArray()) {
    std::string u(jsonStr(jsonObj(&e, "request"), "url"));
    byPath[u.starts_with(prefix) ? u.substr(prefix.size()) : u] = &e;
  }
  return byPath;
}

TEST_F(HarRecord, RecordsTheFixtureSite) {
  HarSite site;
  TempDir dir;
  std::string out = dir.file("site.har");
  RunResult r = run({"har-record", "--url", site.url("/har/page.html"), "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out + "\n");

  std::string text = readFile(out);
  ASSERT_TRUE(text.starts_with("{\n  \"log\": {\n    \"version\": \"1.2\",")) << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("\n  }\n}")) << "the file ends with a newline or is cut";
  // The query string's & and the body's < > are escaped.
  EXPECT_NE(text.find("/har/api?x=1\\u0026y=2\""), std::string::npos);
  EXPECT_EQ(text.find("x=1&y=2"), std::string::npos);
  EXPECT_NE(text.find("brovik \\u003char\\u003e"), std::string::npos);

  auto doc = parseJson(std::string_view(text));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const JsonValue* entries = jsonObj(&doc->root, "log")->find("entries");
  ASSERT_TRUE(entries && entries->isArray());

  std::set<std::string> ids;
  std::map<std::string, const JsonValue*> byPath;  // path and query of each entry's URL
  std::multiset<std::string> paths;
  std::string prefix = site.url("");
  for (const JsonValue& e : entries->asArray()) {
    // An id repeats only along a redirect chain, with another URL.
    std::string id(jsonStr(&e, "_requestId"));
    std::string u(jsonStr(jsonObj(&e, "request"), "url"));
    EXPECT_TRUE(ids.insert(id + " " + u).second) << "request twice: " << id << " " << u;
    std::string key = u.starts_with(prefix) ? u.substr(prefix.size()) : u;
    paths.insert(key);
    byPath[key] = &e;
  }
  std::vector<std::string> expected = {
      "/har/page.html", "/har/a.css",   "/har/b.css",        "/har/one.js",
      "/har/two.js",    "/har/final.js", "/har/missing.png", "/har/img/bg.svg",
      "/har/api?x=1&y=2", "/har/done",   "/har/api307",
      "http://127.0.0.1:" + std::to_string(site.closed) + "/closed.png",
  };
  for (int i = 1; i <= 12; i++) expected.push_back("/har/img/" + std::to_string(i) + ".svg");
  // Every hop of a redirect chain is an entry of its own.
  for (const char* hop : {"/har/redirect/1", "/har/redirect/2", "/har/form303", "/har/form307"}) expected.push_back(hop);
  expected.push_back("/har/img/q.svg?b=two%20words&c=x%26y&d=");
  for (const std::string& p : expected) EXPECT_EQ(paths.count(p), 1u) << p;
  if (::testing::Test::HasFailure()) return;

  auto response = [&](const std::string& p) { return jsonObj(byPath[p], "response"); };
  auto request = [&](const std::string& p) { return jsonObj(byPath[p], "request"); };
  const JsonValue* pageEntry = byPath["/har/page.html"];
  EXPECT_EQ(jsonNum(response("/har/page.html"), "status"), 200);
  EXPECT_EQ(jsonStr(response("/har/page.html"), "httpVersion"), "http/1.1");
  EXPECT_EQ(jsonStr(pageEntry, "serverIPAddress"), "127.0.0.1");
  EXPECT_EQ(jsonStr(jsonObj(response("/har/page.html"), "content"), "mimeType"), "text/html");
  EXPECT_EQ(entries->asArray()[0].find("_requestId")->asString(), pageEntry->find("_requestId")->asString())
      << "entries are ordered by their start";
  // The chain: three entries under one request id, in order, each hop
  // with its status, the Location it answered with and its own time.
  struct Hop {
    std::string path;
    int status;
    std::string redirect;
  } chain[] = {{"/har/redirect/1", 301, "/har/redirect/2"},
               {"/har/redirect/2", 302, "/har/final.js"},
               {"/har/final.js", 200, ""},
               {"/har/form303", 303, "/har/done"},
               {"/har/done", 200, ""},
               {"/har/form307", 307, "/har/api307"},
               {"/har/api307", 200, ""}};
  for (const Hop& h : chain) {
    EXPECT_EQ(jsonNum(response(h.path), "status"), h.status) << h.path;
    EXPECT_EQ(jsonStr(response(h.path), "redirectURL"), h.redirect) << h.path;
  }
  auto place = [&](const std::string& p) {
    const auto& list = entries->asArray();
    for (size_t i = 0; i < list.size(); i++) {
      if (&list[i] == byPath[p]) return i;
    }
    return list.size();
  };
  EXPECT_LT(place("/har/redirect/1"), place("/har/redirect/2"));
  EXPECT_LT(place("/har/redirect/2"), place("/har/final.js"));
  EXPECT_EQ(jsonStr(byPath["/har/redirect/1"], "_requestId"), jsonStr(byPath["/har/final.js"], "_requestId"));
  EXPECT_EQ(jsonStr(byPath["/har/redirect/2"], "_requestId"), jsonStr(byPath["/har/final.js"], "_requestId"));
  EXPECT_LE(jsonStr(byPath["/har/redirect/2"], "startedDateTime"), jsonStr(byPath["/har/final.js"], "startedDateTime"));
  // A hop's response headers are those sent with it.
  bool location = false;
  for (const JsonValue& h : response("/har/redirect/1")->find("headers")->asArray()) {
    if (jsonStr(&h, "name") == "Location") location = jsonStr(&h, "value") == "/har/redirect/2";
  }
  EXPECT_TRUE(location);

  // The query string, decoded in order.
  EXPECT_EQ(toJson(*request("/har/img/q.svg?b=two%20words&c=x%26y&d=")->find("queryString")).value(),
            R"([{"name":"b","value":"two words"},{"name":"c","value":"x\u0026y"},{"name":"d","value":""}])");
  EXPECT_EQ(toJson(*request("/har/api?x=1&y=2")->find("queryString")).value(),
            R"([{"name":"x","value":"1"},{"name":"y","value":"2"}])");
  // The raw header text is known over HTTP/1.1: the page's body is all
  // that came after it.
  EXPECT_EQ(jsonNum(response("/har/page.html"), "bodySize"), jsonNum(jsonObj(response("/har/page.html"), "content"), "size"));
  EXPECT_GT(jsonNum(response("/har/page.html"), "headersSize"), 0);
  EXPECT_EQ(jsonNum(response("/har/missing.png"), "status"), 404);
  EXPECT_EQ(byPath["/har/missing.png"]->find("_error"), nullptr);

  // The refused connection: an error and the empty response.
  const JsonValue* refused = byPath["http://127.0.0.1:" + std::to_string(site.closed) + "/closed.png"];
  EXPECT_EQ(jsonStr(refused, "_error"), "net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(jsonNum(jsonObj(refused, "response"), "status"), 0);
  EXPECT_EQ(refused->find("serverIPAddress"), nullptr);

  // The POST with its body; the request after the 303 hop dropped the body
  // with the POST, the one after the 307 hop kept both. (The browser
  // reports the request after the 307 hop without its Content-Type
  // header, so its mime type is not checked.)
  const JsonValue* post = jsonObj(request("/har/api?x=1&y=2"), "postData");
  EXPECT_EQ(jsonStr(request("/har/api?x=1&y=2"), "method"), "POST");
  EXPECT_EQ(jsonStr(post, "mimeType"), "application/json");
  EXPECT_EQ(jsonStr(post, "text"), R"({"name":"brovik <har>","n":1})");
  EXPECT_EQ(jsonStr(request("/har/done"), "method"), "GET");
  EXPECT_EQ(request("/har/done")->find("postData"), nullptr);
  EXPECT_EQ(jsonStr(request("/har/api307"), "method"), "POST");
  EXPECT_EQ(jsonStr(jsonObj(request("/har/api307"), "postData"), "text"), "b=2");
  EXPECT_EQ(jsonStr(request("/har/form303"), "method"), "POST");
  EXPECT_EQ(jsonStr(jsonObj(request("/har/form303"), "postData"), "text"), "a=1");

  // Times: measured for the document (a fast subresource may take less
  // than a millisecond), and the wait equals the time everywhere.
  EXPECT_GT(jsonNum(pageEntry, "time"), 0);
  for (const JsonValue& e : entries->asArray()) {
    EXPECT_GE(jsonNum(&e, "time"), 0) << jsonStr(jsonObj(&e, "request"), "url");
    EXPECT_EQ(jsonNum(&e, "time"), jsonNum(jsonObj(&e, "timings"), "wait"));
  }

  // An outside HAR 1.2 schema check.
  expectValidHar(out);
}

TEST_F(HarRecord, CookiesSetAndSent) {
  HarSite site;
  TempDir dir;
  std::string out = dir.file("cookies.har");
  RunResult r = run({"har-record", "--url", site.url("/har/cookies.html"), "--settle-ms", "300", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = parseJson(std::string_view(readFile(out)));
  ASSERT_TRUE(doc.has_value());
  auto byPath = entriesByPath(*doc, site.url(""));
  ASSERT_TRUE(byPath.count("/har/cookies.html") && byPath.count("/har/img/with-cookies.svg"));

  // The page's response: its three Set-Cookie headers as they came, and
  // their cookies with the attributes each gave.
  const JsonValue* page = jsonObj(byPath["/har/cookies.html"], "response");
  std::vector<std::string> setCookies;
  for (const JsonValue& h : page->find("headers")->asArray()) {
    if (jsonStr(&h, "name") == "Set-Cookie") setCookies.emplace_back(jsonStr(&h, "value"));
  }
  EXPECT_EQ(setCookies, (std::vector<std::string>{"sid=abc123; Path=/; HttpOnly", "theme=dark; Max-Age=3600",
                                                  "lang=es; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/har"}));
  const JsonArray& set = page->find("cookies")->asArray();
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(toJson(set[0]).value(), R"({"httpOnly":true,"name":"sid","path":"/","value":"abc123"})");
  EXPECT_EQ(toJson(set[2]).value(), R"({"expires":"2037-10-21T07:28:00Z","name":"lang","path":"/har","value":"es"})");
  // Max-Age: an hour after the response.
  EXPECT_EQ(jsonStr(&set[1], "name"), "theme");
  std::string expires(jsonStr(&set[1], "expires"));
  std::string started(jsonStr(byPath["/har/cookies.html"], "startedDateTime"));
  EXPECT_EQ(expires.size(), 20u) << expires;
  EXPECT_GT(expires, started.substr(0, 19)) << expires;
  EXPECT_EQ(set[1].find("path"), nullptr);

  // The image's request: the Cookie header as the browser sent it (the
  // server saw the same), and its pairs in order.
  const JsonValue* img = jsonObj(byPath["/har/img/with-cookies.svg"], "request");
  std::string sent;
  for (const JsonValue& h : img->find("headers")->asArray()) {
    if (jsonStr(&h, "name") == "Cookie") sent = jsonStr(&h, "value");
  }
  std::string received;
  for (const HttpRequest& q : site.server.requests()) {
    if (q.path == "/har/img/with-cookies.svg") received = q.header("Cookie");
  }
  EXPECT_EQ(sent, received);
  std::vector<std::string> pairs;
  for (const JsonValue& c : img->find("cookies")->asArray()) {
    pairs.push_back(std::string(jsonStr(&c, "name")) + "=" + std::string(jsonStr(&c, "value")));
    EXPECT_EQ(c.asObject().size(), 2u) << "a request's cookie has only its name and value";
  }
  std::string joined;
  for (const std::string& p : pairs) joined += (joined.empty() ? "" : "; ") + p;
  EXPECT_EQ(joined, sent);
  EXPECT_EQ(std::multiset<std::string>(pairs.begin(), pairs.end()),
            (std::multiset<std::string>{"sid=abc123", "theme=dark", "lang=es"}));
  expectValidHar(out);
}

// A gzipped script's two sizes, and the bodies with --content: a text page,
// an image in Base64, a text above --content-max.
TEST_F(HarRecord, SizesAndBodies) {
  HarSite site;
  TempDir dir;
  std::string out = dir.file("content.har");
  RunResult r = run({"har-record", "--url", site.url("/har/content.html"), "--settle-ms", "300", "--out", out,
                     "--content", "--content-max", "2048"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = parseJson(std::string_view(readFile(out)));
  ASSERT_TRUE(doc.has_value());
  auto byPath = entriesByPath(*doc, site.url(""));
  for (const char* p : {"/har/content.html", "/har/zipped.js", "/har/dot.png", "/har/big.txt"}) {
    ASSERT_TRUE(byPath.count(p)) << p;
  }
  auto content = [&](const char* p) { return jsonObj(jsonObj(byPath[p], "response"), "content"); };
  auto bodySize = [&](const char* p) { return jsonNum(jsonObj(byPath[p], "response"), "bodySize"); };

  // Unzipped as content, zipped on the wire; too long for a text.
  const std::string script = readFile(fixturesDir() + "/har/zipped.js");
  const std::string zipped = readFile(fixturesDir() + "/har/zipped.js.gz");
  EXPECT_EQ(jsonNum(content("/har/zipped.js"), "size"), static_cast<double>(script.size()));
  EXPECT_EQ(bodySize("/har/zipped.js"), static_cast<double>(zipped.size()));
  EXPECT_EQ(content("/har/zipped.js")->find("text"), nullptr);

  const std::string html = readFile(fixturesDir() + "/har/content.html");
  EXPECT_EQ(jsonStr(content("/har/content.html"), "text"), html);
  EXPECT_EQ(content("/har/content.html")->find("encoding"), nullptr);
  EXPECT_EQ(jsonNum(content("/har/content.html"), "size"), static_cast<double>(html.size()));
  EXPECT_EQ(bodySize("/har/content.html"), static_cast<double>(html.size()));

  const std::string png = readFile(fixturesDir() + "/har/dot.png");
  EXPECT_EQ(jsonStr(content("/har/dot.png"), "encoding"), "base64");
  std::string decoded(jsonStr(content("/har/dot.png"), "text"));
  ASSERT_TRUE(base64DecodeInPlace(decoded).has_value());
  EXPECT_EQ(decoded, png);
  EXPECT_EQ(jsonNum(content("/har/dot.png"), "size"), static_cast<double>(png.size()));

  EXPECT_EQ(content("/har/big.txt")->find("text"), nullptr);
  EXPECT_EQ(jsonNum(content("/har/big.txt"), "size"), 3000);
  expectValidHar(out);

  // Without --content: the same sizes, no text anywhere.
  RunResult plain = run({"har-record", "--url", site.url("/har/content.html"), "--settle-ms", "300"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("\"text\": \"<"), std::string::npos);
  EXPECT_EQ(plain.out.find("\"encoding\""), std::string::npos);
  auto plainDoc = parseJson(std::string_view(plain.out).substr(0, plain.out.size() - 1));
  ASSERT_TRUE(plainDoc.has_value());
  auto plainByPath = entriesByPath(*plainDoc, site.url(""));
  ASSERT_TRUE(plainByPath.count("/har/zipped.js"));
  const JsonValue* res = jsonObj(plainByPath["/har/zipped.js"], "response");
  EXPECT_EQ(jsonNum(jsonObj(res, "content"), "size"), static_cast<double>(script.size()));
  EXPECT_EQ(jsonNum(res, "bodySize"), static_cast<double>(zipped.size()));
}

// A request answered by --route is recorded as that answer: the route's
// status, its content type (--route-type over the file's name), the
// file's size, and "_routed" naming the pattern and the file; the other
// requests keep what their server sent, and the document stays HAR 1.2.
TEST_F(HarRecord, RoutedAnswersAsWhatTheyAre) {
  HarSite site;
  TempDir dir;
  const std::string body = "window.routed = true;\n";
  const std::string file = dir.file("one.txt");
  std::ofstream(file) << body;
  std::string out = dir.file("routed.har");
  RunResult r = run({"har-record", "--url", site.url("/har/page.html"), "--settle-ms", "300", "--out", out,
                     "--route", "*/har/one.js=203:" + file, "--route-type", "application/javascript"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = parseJson(std::string_view(readFile(out)));
  ASSERT_TRUE(doc.has_value());
  auto byPath = entriesByPath(*doc, site.url(""));
  ASSERT_TRUE(byPath.count("/har/one.js"));
  ASSERT_TRUE(byPath.count("/har/two.js"));
  const JsonValue* routed = byPath["/har/one.js"];
  const JsonValue* res = jsonObj(routed, "response");
  EXPECT_EQ(jsonNum(res, "status"), 203);
  auto headers = toJson(*res->find("headers"));
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(*headers, "[{\"name\":\"Content-Type\",\"value\":\"application/javascript\"}]");
  EXPECT_EQ(jsonNum(res, "bodySize"), static_cast<double>(body.size()));
  EXPECT_EQ(jsonNum(jsonObj(res, "content"), "size"), static_cast<double>(body.size()));
  EXPECT_EQ(jsonStr(jsonObj(res, "content"), "mimeType"), "application/javascript");
  EXPECT_EQ(jsonStr(jsonObj(routed, "_routed"), "route"), "*/har/one.js");
  EXPECT_EQ(jsonStr(jsonObj(routed, "_routed"), "file"), file);
  // The server's answers are not marked.
  EXPECT_EQ(byPath["/har/two.js"]->find("_routed"), nullptr);
  EXPECT_EQ(jsonNum(jsonObj(byPath["/har/two.js"], "response"), "status"), 200);
  expectValidHar(out);
}

// A WebSocket to an echo server on loopback: its upgrade is an entry with
// the messages each way, text and binary (Base64), a message longer than
// --content-max without its data; the file is still HAR 1.2.
TEST_F(HarRecord, WebSocketMessages) {
  using namespace brovik::testing;
  // It echoes the page's three messages, then closes the socket properly
  // (the page keeps it open otherwise); the page's load waits for that.
  HarSite site;
  TestPeer echo([&site](int fd) {
    acceptWebSocket(fd);
    for (int i = 0; i < 3; i++) {
      int opcode = 0;
      std::string payload = readClientFrame(fd, &opcode);
      sendAll(fd, serverFrame(payload, opcode));
    }
    sendAll(fd, serverFrame(std::string("\x03\xe8", 2), 8));
    (void)readClientFrame(fd);
    site.endSocket();
  });
  TempDir dir;
  std::string out = dir.file("socket.har");
  std::string page = site.url("/har/socket.html?port=" + std::to_string(echo.port()));
  RunResult r = run({"har-record", "--url", page, "--settle-ms", "1500", "--content-max", "2048", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = parseJson(std::string_view(readFile(out)));
  ASSERT_TRUE(doc.has_value());
  const std::string socketURL = "ws://127.0.0.1:" + std::to_string(echo.port()) + "/echo?room=1";
  const JsonValue* socket = nullptr;
  for (const JsonValue& e : jsonObj(&doc->root, "log")->find("entries")->asArray()) {
    if (jsonStr(jsonObj(&e, "request"), "url") == socketURL) socket = &e;
  }
  ASSERT_NE(socket, nullptr) << readFile(out);
  const JsonValue* response = jsonObj(socket, "response");
  EXPECT_EQ(jsonNum(response, "status"), 101);
  EXPECT_EQ(jsonStr(response, "statusText"), "Switching Protocols");
  EXPECT_EQ(toJson(*jsonObj(socket, "request")->find("queryString")).value(), R"([{"name":"room","value":"1"}])");
  bool upgrade = false;
  for (const JsonValue& h : jsonObj(socket, "request")->find("headers")->asArray()) {
    upgrade = upgrade || (jsonStr(&h, "name") == "Upgrade" && jsonStr(&h, "value") == "websocket");
  }
  EXPECT_TRUE(upgrade);

  // Sent and echoed, in whatever order the two ways crossed.
  std::multiset<std::string> messages;
  double last = 0;
  std::string started(jsonStr(socket, "startedDateTime"));
  for (const JsonValue& m : socket->find("_webSocketMessages")->asArray()) {
    messages.insert(std::string(jsonStr(&m, "type")) + " " + std::to_string(static_cast<int>(jsonNum(&m, "opcode"))) +
                    " " + std::string(jsonStr(&m, "data")));
    // Seconds since 1970, as the developer tools' export writes them.
    EXPECT_GT(jsonNum(&m, "time"), 1.6e9);
    EXPECT_GE(jsonNum(&m, "time"), last);
    last = jsonNum(&m, "time");
  }
  EXPECT_EQ(messages, (std::multiset<std::string>{"send 1 hola", "receive 1 hola", "send 2 AAEC/w==",
                                                  "receive 2 AAEC/w==", "send 1 ", "receive 1 "}));
  expectValidHar(out);
}

// The browser dies while the page still loads: the file holds what was
// recorded until then, and the run fails.
TEST(HarRecordLost, BrowserKilledMidRecording) {
  Chromium doomed;
  auto imageAsked = std::make_shared<std::atomic<bool>>(false);
  HttpServer site([imageAsked](const HttpRequest& req) {
    HttpResponse r;
    if (req.path == "/slow.png") {
      imageAsked->store(true);
      r.delayMs = 5000;
      r.contentType = "image/png";
      return r;
    }
    r.body = "<!DOCTYPE html><title>slow</title><img src=\"/slow.png\">";
    return r;
  });
  TempDir dir;
  std::string out = dir.file("lost.har");
  auto recording = std::async(std::launch::async, [&] {
    return runBrovik({"har-record", "--url", site.url("/"), "--settle-ms", "100", "--out", out, "--port",
                      doomed.portText()});
  });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !imageAsked->load() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(imageAsked->load());
  doomed.kill();
  RunResult r = recording.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, out + "\n");
  EXPECT_TRUE(r.err.starts_with("brovik: har-record: cdp har record: action: cdp ")) << r.err;
  EXPECT_NE(r.err.find(": error 0: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  auto doc = parseJson(std::string_view(readFile(out)));
  ASSERT_TRUE(doc.has_value());
  auto byPath = entriesByPath(*doc, site.url(""));
  ASSERT_TRUE(byPath.count("/"));
  EXPECT_EQ(jsonNum(jsonObj(byPath["/"], "response"), "status"), 200);
  // The image's request may or may not have been told before the end; it
  // never got its answer.
  if (byPath.count("/slow.png")) {
    EXPECT_EQ(jsonNum(jsonObj(byPath["/slow.png"], "response"), "status"), 0);
  }
  expectValidHar(out);
}

TEST_F(HarRecord, StandardOutputAndFile) {
  HarSite site;
  // Standard output: the document and a newline.
  RunResult r = run({"har-record", "--url", site.url("/har/small.html"), "--settle-ms", "300"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("\n  }\n}\n"));
  auto doc = parseJson(std::string_view(r.out).substr(0, r.out.size() - 1));
  ASSERT_TRUE(doc.has_value());
  std::multiset<std::string> urls;
  for (const JsonValue& e : jsonObj(&doc->root, "log")->find("entries")->asArray()) {
    urls.emplace(jsonStr(jsonObj(&e, "request"), "url"));
  }
  EXPECT_EQ(urls.count(site.url("/har/small.html")), 1u) << r.out;
  EXPECT_EQ(urls.count(site.url("/har/img/small.svg")), 1u) << r.out;

  // A file: created with mode 0644 as asked (no umask in the way), or
  // truncated when it exists; its text without a newline.
  TempDir dir;
  std::string fresh = dir.file("fresh.har");
  std::string old = dir.file("old.har");
  {
    std::ofstream f(old);
    f << std::string(100000, 'x');
  }
  mode_t mask = ::umask(0);
  RunResult a = run({"har-record", "--url", site.url("/har/small.html"), "--settle-ms", "300", "--out", fresh});
  RunResult b = run({"har-record", "--settle-ms", "1", "--out", old});
  ::umask(mask);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, fresh + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string text = readFile(fresh);
  EXPECT_TRUE(parseJson(std::string_view(text)).has_value());
  EXPECT_TRUE(text.ends_with("}"));
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, old + "\n");
  std::string oldText = readFile(old);
  EXPECT_TRUE(oldText.starts_with("{\n  \"log\"")) << oldText.substr(0, 50);
  EXPECT_TRUE(oldText.ends_with("}"));
}

// The file's directory is made before anything is recorded; a file that
// cannot be made ends the run before the page is asked for.
TEST_F(HarRecord, FileIsMadeBeforeTheRecording) {
  HarSite site;
  TempDir dir;
  std::string out = dir.file("missing/sub/x.har");
  RunResult r = run({"har-record", "--url", site.url("/har/small.html"), "--settle-ms", "100", "--out", out});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out + "\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(parseJson(std::string_view(readFile(out))).has_value());

  std::ofstream(dir.file("file")) << "x";
  out = dir.file("file/x.har");
  r = run({"har-record", "--url", site.url("/har/small.html?not-asked"), "--settle-ms", "1", "--out", out});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: har-record: write " + out + ": mkdir " + dir.file("file") + ": not a directory\n");
  EXPECT_EQ(r.status, 1);
  for (const auto& req : site.server.requests()) EXPECT_NE(req.query, "not-asked");
}

// A server that keeps the navigation waiting: the load timeout ends it and
// stops the page's loading, so that the recording ends at once after its
// settle time instead of waiting on the page; the request shows as cut.
TEST_F(HarRecord, SlowServerEndsAtTheLoadTimeout) {
  HarSite site;
  const std::string url = site.url("/har/never");
  RunResult r = run({"har-record", "--url", url, "--load-timeout", "2", "--settle-ms", "100"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.err, "har-record warning: cdp har record: action: cdp navigate: sin respuesta navegando a \"" + url +
                       "\" despues de 2s\n");
  EXPECT_EQ(r.status, 0);
  auto doc = parseJson(std::string_view(r.out).substr(0, r.out.size() - 1));
  ASSERT_TRUE(doc.has_value()) << r.out;
  auto byPath = entriesByPath(*doc, site.url(""));
  ASSERT_TRUE(byPath.count("/har/never")) << r.out;
  EXPECT_EQ(jsonStr(byPath["/har/never"], "_error"), "net::ERR_ABORTED");
}

// A response revalidated from the browser's cache is recorded as the wire
// had it: the 304 with its headers and no body; the cached body's size
// is the content's.
TEST_F(HarRecord, RevalidationIsThe304OfTheWire) {
  HarSite site;
  ASSERT_EQ(run({"navigate", "--url", site.url("/har/revalidated.html")}).status, 0);
  RunResult r = run({"har-record", "--url", site.url("/har/revalidated.html"), "--settle-ms", "300"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = parseJson(std::string_view(r.out).substr(0, r.out.size() - 1));
  ASSERT_TRUE(doc.has_value());
  auto byPath = entriesByPath(*doc, site.url(""));
  ASSERT_TRUE(byPath.count("/har/etag.js")) << r.out;
  const JsonValue* res = jsonObj(byPath["/har/etag.js"], "response");
  EXPECT_EQ(jsonNum(res, "status"), 304);
  EXPECT_EQ(jsonStr(res, "statusText"), "Not Modified");
  EXPECT_EQ(jsonNum(res, "bodySize"), 0);
  EXPECT_EQ(jsonNum(jsonObj(res, "content"), "size"), 14);
  std::string headers = toJson(*res->find("headers")).value_or("");
  EXPECT_NE(headers.find(R"({"name":"X-Wire","value":"304"})"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Content-Type"), std::string::npos) << headers;
}

TEST_F(HarRecord, SettleOfZeroWaitsTheDefault) {
  RunResult r = run({"har-record", "--settle-ms", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GE(r.seconds, 1.4);
  EXPECT_TRUE(parseJson(std::string_view(r.out).substr(0, r.out.size() - 1)).has_value()) << r.out;
}

TEST_F(HarRecord, FailedNavigationIsAWarning) {
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  RunResult r = run({"har-record", "--url", url, "--settle-ms", "200"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "har-record warning: cdp har record: action: cdp navigate: error navegando a \"" + url +
                       "\": net::ERR_CONNECTION_REFUSED\n");
  ASSERT_TRUE(r.out.ends_with("}\n"));
  auto doc = parseJson(std::string_view(r.out).substr(0, r.out.size() - 1));
  ASSERT_TRUE(doc.has_value());
  // The browser's error page may add images of its own (data: addresses).
  std::vector<const JsonValue*> tried;
  for (const JsonValue& e : jsonObj(&doc->root, "log")->find("entries")->asArray()) {
    if (!jsonStr(jsonObj(&e, "request"), "url").starts_with("data:")) tried.push_back(&e);
  }
  ASSERT_EQ(tried.size(), 1u) << r.out;
  EXPECT_EQ(jsonStr(jsonObj(tried[0], "request"), "url"), url);
  EXPECT_EQ(jsonStr(tried[0], "_error"), "net::ERR_CONNECTION_REFUSED");
}

// A DevTools endpoint whose page refuses "Network.enable".
TEST(HarRecordRefused, NetworkEnableRefusedIsAWarning) {
  using namespace brovik::testing;
  for (bool toFile : {false, true}) {
    std::vector<std::string> methods;
    auto page = std::make_unique<TestPeer>([&](int fd) {
      acceptWebSocket(fd);
      for (;;) {
        std::string f = readClientFrame(fd);
        if (f.empty()) return;
        auto doc = parseJson(std::string_view(f));
        int64_t id = static_cast<int64_t>(jsonNum(&doc->root, "id"));
        methods.emplace_back(jsonStr(&doc->root, "method"));
        sendAll(fd, serverFrame("{\"id\":" + std::to_string(id) +
                                R"(,"error":{"code":-32000,"message":"Network domain disabled"}})"));
      }
    });
    std::string ws = "ws://127.0.0.1:" + std::to_string(page->port()) + "/devtools/page/P";
    HttpServer devtools([&](const HttpRequest&) {
      HttpResponse r;
      r.contentType = "application/json";
      r.body = R"([{"id":"P","type":"page","title":"t","url":"about:blank","webSocketDebuggerUrl":")" + ws + "\"}]";
      return r;
    });
    TempDir dir;
    std::vector<std::string> args = {"har-record", "--host", "127.0.0.1", "--port", std::to_string(devtools.port()),
                                     "--url", "http://example.invalid/"};
    std::string out = dir.file("refused.har");
    if (toFile) {
      args.push_back("--out");
      args.push_back(out);
    }
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.err,
              "har-record warning: cdp har record: Network.enable: cdp Network.enable: error -32000: Network domain "
              "disabled\n");
    EXPECT_EQ(r.status, 0);
    if (toFile) {
      EXPECT_EQ(r.out, out + "\n");
      EXPECT_EQ(readFile(out), "");
      EXPECT_EQ(access(out.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(r.out, "\n");
    }
    page.reset();  // the script has ended
    // Nothing is sent after the refusal: no navigation, no "Network.disable"
    // (Page.enable and Inspector.enable are the session's own, posted first
    // to watch for dialogs and a renderer that ended).
    EXPECT_EQ(methods, (std::vector<std::string>{"Page.enable", "Inspector.enable", "Network.enable"}));
  }
}

}  // namespace
}  // namespace brovik::e2e
