// list-tabs, new-tab, close-tab and activate-tab: against scripted
// DevTools endpoints (exact output, requests sent, refusals) and against a
// real headless Chromium.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// Builds one canned DevTools answer. The content type stays JSON even for bodies such as "Target
// is closing" or "<html>", so the cases below differ by status and body alone.
HttpResponse json(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.contentType = "application/json; charset=UTF-8";
  r.body = std::move(body);
  return r;
}

// The browser's own WebSocket for the Target domain, which tells the
// targets' browser contexts: Target.getTargets answers `infos` (a JSON
// array of target infos), Target.getBrowserContexts `contexts`, any other
// command an empty result. It serves any number of connections until it
// is destroyed.
struct TargetDomain {
  // Opens a loopback listener on a port the kernel picks and starts accepting on a thread of its
  // own. Once the constructor returns, port holds the real number and version() can be handed out.
  // A listener that cannot be set up ends the whole test process.
  explicit TargetDomain(std::string infos = "[]",
                        std::string contexts = R"({"browserContextIds":[],"defaultBrowserContextId":"DEF"})")
      : infos(std::move(infos)), contexts(std::move(contexts)) {
    // Close-on-exec keeps a program started by the tests from inheriting the socket, which would
    // hold the port open after this object is gone.
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address was zero-initialised, so bind gets port 0 and the kernel chooses a free one.
    // getsockname must come after bind to read that choice back.
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 16) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port = ntohs(a.sin_port);
    // Started last, when listenFd and port are set and the members the thread uses are
    // constructed.
    acceptor = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // The destructor's shutdown of the listener makes the blocked accept4 fail, and this
        // return is how the thread ends.
        if (fd < 0) return;
        // The descriptor and its thread are recorded under one lock. A new connection thread that
        // already has a command to log waits here until both are stored.
        std::lock_guard lk(mu);
        fds.push_back(fd);
        conns.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  // The order matters. Shutting the listener down ends the acceptor, and after its join fds and
  // conns no longer change, so they are read without the lock. Shutting the connections down wakes
  // threads blocked in a read. The descriptors are closed after those threads are joined, so a
  // number cannot be reused while serve still reads from it.
  ~TargetDomain() {
    ::shutdown(listenFd, SHUT_RDWR);
    acceptor.join();
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : conns) t.join();
    for (int fd : fds) ::close(fd);
    ::close(listenFd);
  }

  // Runs on one thread per connection: after the WebSocket handshake it takes one command per
  // frame, logs it and answers it. An empty frame counts as the end of the connection.
  void serve(int fd) {
    brovik::testing::acceptWebSocket(fd);
    for (;;) {
      std::string f = brovik::testing::readClientFrame(fd);
      if (f.empty()) return;
      auto doc = parseJson(std::string_view(f));
      std::string method(jsonStr(&doc->root, "method"));
      std::string params;
      // Parameters are logged after a space, as in Target.disposeBrowserContext
      // {"browserContextId":"ISO"}; a command without them is logged as the bare method name. The
      // expectations on sent() compare these exact strings.
      if (const JsonValue* p = doc->root.find("params")) params = " " + toJson(*p).value_or("?");
      {
        // Logged before the answer goes out, so a test that looks at sent() after brovik has
        // finished finds each command brovik got an answer to. The block releases the lock before
        // the socket write.
        std::lock_guard lk(mu);
        methods.push_back(method + params);
      }
      // infos and contexts are spliced in as they are, so a test must pass valid JSON: an array
      // for infos and a whole result object for contexts.
      std::string result = "{}";
      if (method == "Target.getTargets") result = R"({"targetInfos":)" + infos + "}";
      if (method == "Target.getBrowserContexts") result = contexts;
      // The reply must carry the command's own id for the client to match the two. It is made an
      // integer first because std::to_string prints a floating 1 as 1.000000.
      const auto id = static_cast<int64_t>(jsonNum(&doc->root, "id"));
      brovik::testing::sendAll(fd, brovik::testing::serverFrame("{\"id\":" + std::to_string(id) + ",\"result\":" + result + "}"));
    }
  }
  // Returns a copy taken under the lock, since connection threads may still be appending.
  std::vector<std::string> sent() {
    std::lock_guard lk(mu);
    return methods;
  }
  // The body for /json/version. It leads brovik from the HTTP endpoint to this object's port,
  // which is how the two servers of a test are tied together.
  std::string version() const {
    return R"({"webSocketDebuggerUrl": "ws://127.0.0.1:)" + std::to_string(port) + R"(/devtools/browser/B"})";
  }

  // Set before the acceptor starts and read by the connection threads without the lock, so they
  // must not change while the object lives.
  std::string infos, contexts;
  int listenFd = -1;
  int port = 0;
  // Guards methods, fds and conns while the threads run.
  std::mutex mu;
  std::vector<std::string> methods;
  std::vector<int> fds;
  std::vector<std::thread> conns;
  std::thread acceptor;
};

// An endpoint that answers every request with the same response, but for
// /json/version, which names the browser's own WebSocket.
struct FixedEndpoint {
  // The handler keeps its own copy of resp but reaches the domain through this, so the endpoint
  // must stay where it was built while the server runs.
  explicit FixedEndpoint(HttpResponse resp, std::string infos = "[]")
      : domain(std::move(infos)), server([this, resp](const HttpRequest& req) {
          return req.path == "/json/version" ? json(domain.version()) : resp;
        }) {}
  // Adds the port at the end of a copy of the arguments, so a case's list can be used again
  // unchanged.
  RunResult run(std::vector<std::string> args, const RunOptions& opts = {}) {
    args.push_back("--port");
    args.push_back(std::to_string(server.port()));
    return runBrovik(args, opts);
  }
  // Must be declared before server. It is then listening before the first request can ask for its
  // address, and it is destroyed after the server whose handler uses it.
  TargetDomain domain;
  HttpServer server;
};

// Three targets the way a browser lists them, with members brovik does
// not show, a null, an empty front-end link and text needing escapes;
// and something after the array, which is not read.
const std::string kTargets = R"([ {
   "description": "",
   "devtoolsFrontendUrl": "/devtools/inspector.html?ws=127.0.0.1/devtools/page/A1",
   "id": "A1",
   "title": "a <b> & \"q\" \\ \u2028\u2029 caf\u00e9 \t\n\u0001\u007f",
   "type": "page",
   "url": "http://site.test/?x=1&y=<2>",
   "webSocketDebuggerUrl": "ws://127.0.0.1/devtools/page/A1",
   "faviconUrl": "http://site.test/favicon.ico",
   "nested": {"id": 5}
}, {
   "id": "B2",
   "type": "iframe",
   "title": null,
   "url": "http://frame.test/",
   "devtoolsFrontendUrl": ""
}, {
   "id": "C3",
   "type": "service_worker",
   "title": "",
   "url": "http://site.test/sw.js",
   "webSocketDebuggerUrl": "ws://127.0.0.1/devtools/page/C3",
   "devtoolsFrontendUrl": "/devtools/worker_app.html"
} ]
[ "ignored" ])";

const std::string kTargetsJson =
    "[\n"
    "  {\n"
    "    \"id\": \"A1\",\n"
    "    \"type\": \"page\",\n"
    "    \"title\": \"a \\u003cb\\u003e \\u0026 \\\"q\\\" \\\\ \\u2028\\u2029 caf\xc3\xa9 \\t\\n\\u0001\x7f\",\n"
    "    \"url\": \"http://site.test/?x=1\\u0026y=\\u003c2\\u003e\",\n"
    "    \"webSocketDebuggerUrl\": \"ws://127.0.0.1/devtools/page/A1\",\n"
    "    \"devtoolsFrontendUrl\": \"/devtools/inspector.html?ws=127.0.0.1/devtools/page/A1\"\n"
    "  },\n"
    "  {\n"
    "    \"id\": \"B2\",\n"
    "    \"type\": \"iframe\",\n"
    "    \"title\": \"\",\n"
    "    \"url\": \"http://frame.test/\",\n"
    "    \"webSocketDebuggerUrl\": \"\"\n"
    "  },\n"
    "  {\n"
    "    \"id\": \"C3\",\n"
    "    \"type\": \"service_worker\",\n"
    "    \"title\": \"\",\n"
    "    \"url\": \"http://site.test/sw.js\",\n"
    "    \"webSocketDebuggerUrl\": \"ws://127.0.0.1/devtools/page/C3\",\n"
    "    \"devtoolsFrontendUrl\": \"/devtools/worker_app.html\"\n"
    "  }\n"
    "]\n";

// The same with --contexts: each target's browser context as the Target
// domain tells it (kTargetInfos), empty for the one it no longer lists.
const std::string kTargetsJsonContexts = [] {
  std::string s = kTargetsJson;
  for (std::string ctx : {"CTX1", "CTX2", ""}) {
    size_t end = s.find("\n  }", s.find(ctx.empty() ? "\"C3\"" : ctx == "CTX1" ? "\"A1\"" : "\"B2\""));
    s.insert(end, ",\n    \"browserContextId\": \"" + ctx + "\"");
  }
  return s;
}();

// The contexts the Target domain tells for them: the third one it no
// longer lists.
const std::string kTargetInfos =
    R"([{"targetId":"B2","type":"iframe","browserContextId":"CTX2"},{"targetId":"A1","browserContextId":"CTX1"}])";

// The text form escapes nothing: the tab and newline inside A1's title go out raw, so that one
// target spans two lines. A missing or null title is an empty column with its tabs kept.
const std::string kTargetsText =
    "A1\tpage\ta <b> & \"q\" \\ \xe2\x80\xa8\xe2\x80\xa9 caf\xc3\xa9 \t\n\x01\x7f\thttp://site.test/?x=1&y=<2>\n"
    "B2\tiframe\t\thttp://frame.test/\n"
    "C3\tservice_worker\t\thttp://site.test/sw.js\n";

TEST(ListTabs, OutputForms) {
  FixedEndpoint browser(json(kTargets), kTargetInfos);
  const std::string pageJson = kTargetsJson.substr(0, kTargetsJson.find("  },\n")) + "  }\n]\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"list-tabs"}, kTargetsJson},
      {{"list-tabs", "--format", "json"}, kTargetsJson},
      {{"list-tabs", "--format", "xml"}, kTargetsJson},
      {{"list-tabs", "--format", "TEXT"}, kTargetsJson},
      {{"list-tabs", "--format", "text"}, kTargetsText},
      {{"list-tabs", "--type", "page"}, pageJson},
      {{"list-tabs", "--type", "service_worker", "--format=text"}, "C3\tservice_worker\t\thttp://site.test/sw.js\n"},
      {{"list-tabs", "--type", "Page"}, "[]\n"},
      {{"list-tabs", "--type", "Page", "--format", "text"}, ""},
      {{"list-tabs", "--contexts"}, kTargetsJsonContexts},
      {{"list-tabs", "--contexts", "--type", "Page"}, "[]\n"},
      {{"list-tabs", "--format", "text", "--contexts", "--type", "iframe"}, "B2\tiframe\t\thttp://frame.test/\tCTX2\n"},
  };
  for (const auto& c : cases) {
    RunResult r = browser.run(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
  }
  // The list alone, as ever; with --contexts then the browser's address
  // for the contexts (not asked when nothing is left to show).
  std::vector<std::string> asked;
  for (const auto& req : browser.server.requests()) asked.push_back(req.method + " " + req.target);
  EXPECT_EQ(asked.size(), 14u);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /json"), 12);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /json/version"), 2);
  EXPECT_EQ(browser.domain.sent(), (std::vector<std::string>{"Target.getTargets", "Target.getTargets"}));
}

TEST(ListTabs, EmptyListsAndBadAnswers) {
  // A null list counts as empty, and a null element as a target whose members are all empty. The
  // 500 and 204 cases carry a perfectly good list, which shows that the status is judged before
  // the body. A member of the wrong type fails the whole list and the message names the member.
  struct Case {
    HttpResponse resp;
    std::string out;
    std::string err;
  } cases[] = {
      {json("[]"), "[]\n", ""},
      {json("null"), "[]\n", ""},
      {json("[null]"), "[\n  {\n    \"id\": \"\",\n    \"type\": \"\",\n    \"title\": \"\",\n    \"url\": \"\",\n"
                       "    \"webSocketDebuggerUrl\": \"\"\n  }\n]\n", ""},
      {json(kTargets, 500), "", "brovik: list-tabs: cdp list tabs: status 500\n"},
      {json(kTargets, 204), "", "brovik: list-tabs: cdp list tabs: status 204\n"},
      {json(""), "", "brovik: list-tabs: cdp list tabs: decode: EOF\n"},
      {json(R"([{"id": "A", "title": 7}])"), "",
       "brovik: list-tabs: cdp list tabs: decode: json: cannot unmarshal number into text field \"title\"\n"},
      {json(R"([{"id": ["A"]}])"), "",
       "brovik: list-tabs: cdp list tabs: decode: json: cannot unmarshal array into text field \"id\"\n"},
      {json(R"({"id": "A"})"), "",
       "brovik: list-tabs: cdp list tabs: decode: json: cannot unmarshal object into a list of targets\n"},
      {json(R"(["A"])"), "", "brovik: list-tabs: cdp list tabs: decode: json: cannot unmarshal string into an object\n"},
  };
  for (const auto& c : cases) {
    FixedEndpoint browser(c.resp);
    RunResult r = browser.run({"list-tabs"});
    EXPECT_EQ(r.out, c.out) << c.resp.body;
    EXPECT_EQ(r.err, c.err) << c.resp.body;
    // The exit status follows from the expected message: 0 with no error text, 1 with one.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.resp.body;
  }
}

TEST(ListTabs, EmptyHostIsLocalhostAndRefusalIsReported) {
  FixedEndpoint browser(json(R"([{"id": "A", "type": "page"}])"));
  RunResult r = browser.run({"list-tabs", "--host=", "--format", "text"});
  // The missing title and URL still have their columns, so the row ends in two tabs.
  EXPECT_EQ(r.out, "A\tpage\t\t\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // A port nothing listens on.
  RunResult refused = runBrovik({"list-tabs", "--port", "1"});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "brovik: list-tabs: cdp list tabs: Get \"http://localhost:1/json\": dial tcp localhost:1: "
            "connect: connection refused\n");
  EXPECT_EQ(refused.status, 1);
}

TEST(ListTabs, ClosedStandardOutputStillSucceeds) {
  std::string many = "[";
  // A target takes more than 100 bytes once printed, so 3000 of them exceed 300,000 bytes, well
  // beyond the usual 65,536-byte Linux pipe buffer. With a short list brovik could finish writing
  // before the reader closed, and the test would prove nothing.
  for (int i = 0; i < 3000; i++) {
    if (i) many += ",";
    many += R"({"id": "T)" + std::to_string(i) + R"(", "type": "page", "title": "a fairly long title to fill pipes"})";
  }
  many += "]";
  FixedEndpoint browser(json(many));
  RunOptions opts;
  opts.closeStdoutAfter = 10;
  RunResult r = browser.run({"list-tabs"}, opts);
  // These are the first ten bytes of the JSON form: a bracket, a newline, two spaces, a brace, a
  // newline and four spaces. The broken pipe afterwards must show neither as a message nor in the
  // exit status.
  EXPECT_EQ(r.out, "[\n  {\n    ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// new-tab: PUT first; one GET when the PUT is refused or brings no id.
TEST(NewTab, PutThenGet) {
  // The PUT answer is N1 and the GET answer G1, so the printed id tells which of the two brovik
  // used.
  const std::string tab = R"({"id": "N1", "type": "page", "title": "", "url": "about:blank",
                              "webSocketDebuggerUrl": "ws://127.0.0.1/devtools/page/N1"})";
  const std::string tabGet = R"({"id": "G1", "type": "page", "url": "about:blank",
                                 "webSocketDebuggerUrl": "ws://127.0.0.1/devtools/page/G1"})";
  const std::string noId = R"({"type": "page", "url": "about:blank"})";
  // When both attempts fail, a refused PUT decides the message: 405 is reported although the GET
  // gave 404 or an answer without an id. When the PUT was accepted but brought no id, the GET's
  // own failure is reported instead: its status, its decoding error or the missing id.
  struct Case {
    std::string name;
    HttpResponse put, get;
    std::vector<std::string> methods;
    std::string out, err;
  } cases[] = {
      {"put accepted", json(tab), json(tabGet), {"PUT"},
       "id=N1 url=about:blank ws=ws://127.0.0.1/devtools/page/N1\n", ""},
      {"put refused", json("Method Not Allowed", 405), json(tabGet), {"PUT", "GET"},
       "id=G1 url=about:blank ws=ws://127.0.0.1/devtools/page/G1\n", ""},
      {"put without id", json(noId), json(tabGet), {"PUT", "GET"},
       "id=G1 url=about:blank ws=ws://127.0.0.1/devtools/page/G1\n", ""},
      {"put undecodable", json("<html>"), json(tabGet), {"PUT", "GET"},
       "id=G1 url=about:blank ws=ws://127.0.0.1/devtools/page/G1\n", ""},
      {"both refused", json("", 405), json("", 404), {"PUT", "GET"}, "",
       "brovik: new-tab: cdp new tab: status 405\n"},
      {"put refused, get without id", json("", 405), json(noId), {"PUT", "GET"}, "",
       "brovik: new-tab: cdp new tab: status 405\n"},
      {"put without id, get refused", json(noId), json("", 500), {"PUT", "GET"}, "",
       "brovik: new-tab: cdp new tab: status 500\n"},
      {"put without id, get bad", json(noId), json(R"({"id": 1})"), {"PUT", "GET"}, "",
       "brovik: new-tab: cdp new tab: decode: json: cannot unmarshal number into text field \"id\"\n"},
      {"neither has an id", json(noId), json("null"), {"PUT", "GET"}, "",
       "brovik: new-tab: cdp new tab: la respuesta no trae id\n"},
  };
  for (const auto& c : cases) {
    HttpServer server([&](const HttpRequest& req) { return req.method == "PUT" ? c.put : c.get; });
    RunResult r = runBrovik({"new-tab", "--port", std::to_string(server.port())});
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name;
    std::vector<std::string> methods;
    // The requests are walked in order of arrival, so comparing the methods also checks that the
    // PUT came first. Both attempts use the same bare path, with no query and no body.
    for (const auto& req : server.requests()) {
      methods.push_back(req.method);
      EXPECT_EQ(req.target, "/json/new") << c.name;
      EXPECT_EQ(req.body, "") << c.name;
    }
    EXPECT_EQ(methods, c.methods) << c.name;
  }
}

TEST(NewTab, StartUrlIsTheWholeQuery) {
  struct Case {
    // The URL is the query itself, without a key in front. Everything outside letters, digits and
    // -_.~ is percent-encoded byte by byte, including a percent sign already there: "a+b%20"
    // becomes "a%2Bb%2520", so the browser decodes it back to exactly what was given.
    std::string url, target;
  } cases[] = {
      // A space goes as %20: the browser does not read "+" as a space.
      {"about:blank#a b", "/json/new?about%3Ablank%23a%20b"},
      {"http://h.test/p?q=1&r=a+b%20", "/json/new?http%3A%2F%2Fh.test%2Fp%3Fq%3D1%26r%3Da%2Bb%2520"},
      {"caf\xc3\xa9-_.~", "/json/new?caf%C3%A9-_.~"},
  };
  for (const auto& c : cases) {
    HttpServer server([](const HttpRequest&) { return json(R"({"id": "X"})"); });
    RunResult r = runBrovik({"new-tab", "--port", std::to_string(server.port()), "--url", c.url});
    // An id is enough for success: the missing url and ws are printed as empty fields.
    EXPECT_EQ(r.out, "id=X url= ws=\n") << c.url;
    auto reqs = server.requests();
    // The PUT brought an id, so no GET may follow. The assertion also protects the index below.
    ASSERT_EQ(reqs.size(), 1u) << c.url;
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].target, c.target);
  }
}

// close-tab and activate-tab share everything but their path and words.
TEST(CloseAndActivate, RequestsAndAnswers) {
  struct Command {
    std::string word, endpoint, prefix, done;
  } commands[] = {
      {"close-tab", "/json/close/", "cdp close tab: ", "Target is closing"},
      {"activate-tab", "/json/activate/", "cdp activate tab: ", "Target activated"},
  };
  for (const auto& cmd : commands) {
    // Only the browser's own answer is success: anything else that
    // answers 200 (a web page, another server) has done nothing.
    const std::string other =
        "brovik: " + cmd.word + ": " + cmd.prefix + "respuesta inesperada (se esperaba \"" + cmd.done + "\")\n";
    struct Case {
      std::string id;
      int status;
      std::string body, target, err;
    } cases[] = {
        {"ABC123", 200, cmd.done, cmd.endpoint + "ABC123", ""},
        {"a/b c", 200, cmd.done, cmd.endpoint + "a%2Fb%20c", ""},
        {"x;y,z?$&+=:@~", 200, cmd.done, cmd.endpoint + "x%3By%2Cz%3F$&+=:@~", ""},
        {"gone", 404, "No such target id: gone", cmd.endpoint + "gone",
         "brovik: " + cmd.word + ": " + cmd.prefix + "status 404\n"},
        {"empty", 204, "", cmd.endpoint + "empty", "brovik: " + cmd.word + ": " + cmd.prefix + "status 204\n"},
        {"html", 200, "<!DOCTYPE html><title>It works</title>", cmd.endpoint + "html", other},
        {"no text", 200, "", cmd.endpoint + "no%20text", other},
    };
    for (const auto& c : cases) {
      TargetDomain domain;
      HttpServer server([&](const HttpRequest& req) {
        if (req.path == "/json/version") return json(domain.version());
        return req.path == "/json" ? json("[]") : json(c.body, c.status);
      });
      RunResult r = runBrovik({cmd.word, "--port", std::to_string(server.port()), "--id", c.id});
      EXPECT_EQ(r.out, "") << cmd.word << " " << c.id;
      EXPECT_EQ(r.err, c.err) << cmd.word << " " << c.id;
      EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << cmd.word << " " << c.id;
      // Closing asks the browser's Target domain first what context the
      // tab is in, and once the browser has said yes the target list
      // whether it is gone.
      std::vector<std::string> asked;
      for (const auto& req : server.requests()) asked.push_back(req.method + " " + req.target);
      if (cmd.word == "close-tab") {
        std::vector<std::string> want = {"GET /json/version", "GET " + c.target};
        if (c.err.empty()) want.push_back("GET /json");
        EXPECT_EQ(asked, want) << c.id;
        EXPECT_EQ(domain.sent(), std::vector<std::string>{"Target.getTargets"}) << c.id;
      } else {
        EXPECT_EQ(asked, std::vector<std::string>{"GET " + c.target}) << c.id;
      }
    }

    // No id: nothing is sent.
    HttpServer server([](const HttpRequest&) { return json(""); });
    for (auto args : {std::vector<std::string>{cmd.word}, std::vector<std::string>{cmd.word, "--id="}}) {
      args.push_back("--port");
      args.push_back(std::to_string(server.port()));
      RunResult r = runBrovik(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "brovik: --id obligatorio\n");
      EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(server.requests().empty());
  }
}

// Closing the last page of a browser context made for it disposes of the
// context; a context with another page left, or the browser's default
// one, stays.
TEST(CloseTab, TheLastPageOfAContextTakesItAlong) {
  const std::string contexts = R"({"browserContextIds":["ISO"],"defaultBrowserContextId":"DEF"})";
  struct Case {
    std::string infos;
    bool disposed;
  } cases[] = {
      {R"([{"targetId":"T","type":"page","browserContextId":"ISO"},)"
       R"({"targetId":"U","type":"browser_ui","browserContextId":"ISO"}])",
       true},
      {R"([{"targetId":"T","type":"page","browserContextId":"ISO"},{"targetId":"V","type":"page","browserContextId":"ISO"}])",
       false},
      {R"([{"targetId":"T","type":"page","browserContextId":"DEF"}])", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    TargetDomain domain(c.infos, contexts);
    HttpServer server([&](const HttpRequest& req) {
      if (req.path == "/json/version") return json(domain.version());
      return req.path == "/json" ? json("[]") : json("Target is closing");
    });
    RunResult r = runBrovik({"close-tab", "--port", std::to_string(server.port()), "--id", "T"});
    EXPECT_EQ(r.err, "") << c.infos;
    EXPECT_EQ(r.status, 0) << c.infos;
    std::vector<std::string> sent = domain.sent();
    std::vector<std::string> want = {"Target.getTargets"};
    if (c.infos != "[]") want.push_back("Target.getBrowserContexts");
    if (c.disposed) want.push_back(R"(Target.disposeBrowserContext {"browserContextId":"ISO"})");
    EXPECT_EQ(sent, want) << c.infos;
  }
}

// A DevTools server that serves the tab endpoints only (no browser
// address in /json/version, or no /json/version at all): list-tabs prints
// its list as it always did, from the one request it always made;
// close-tab closes through /json/close and comes back once /json no
// longer lists the tab, disposing of nothing; only --contexts, which
// needs the browser's own address, fails.
TEST(TabEndpointsOnly, ListAndCloseWithoutTheBrowserAddress) {
  struct Version {
    std::string name;
    HttpResponse resp;
  } versions[] = {
      {"404", json("Not found", 404)},
      {"no address", json(R"({"Browser": "Chrome/1.0"})")},
      {"address out of reach", json(R"({"webSocketDebuggerUrl": "ws://127.0.0.1:1/devtools/browser/B"})")},
  };
  for (const auto& v : versions) {
    std::mutex mu;
    int listed = 0;
    HttpServer server([&](const HttpRequest& req) {
      if (req.path == "/json/version") return v.resp;
      if (req.path == "/json/close/A1") return json("Target is closing");
      if (req.path == "/json") {
        // The browser answers the close at once; the target goes a little
        // later: the first two lists after it still have it.
        std::lock_guard lk(mu);
        return ++listed <= 3 ? json(kTargets) : json(R"([{"id": "B2", "type": "iframe"}])");
      }
      return json("", 404);
    });
    const std::string port = std::to_string(server.port());
    RunResult list = runBrovik({"list-tabs", "--port", port});
    EXPECT_EQ(list.out, kTargetsJson) << v.name;
    EXPECT_EQ(list.err, "") << v.name;
    EXPECT_EQ(list.status, 0) << v.name;

    RunResult closed = runBrovik({"close-tab", "--port", port, "--id", "A1"});
    EXPECT_EQ(closed.out, "") << v.name;
    EXPECT_EQ(closed.err, "") << v.name;
    EXPECT_EQ(closed.status, 0) << v.name;

    std::vector<std::string> asked;
    for (const auto& req : server.requests()) asked.push_back(req.method + " " + req.target);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET /json", "GET /json/version", "GET /json/close/A1", "GET /json",
                                               "GET /json", "GET /json"}))
        << v.name;

    RunResult contexts = runBrovik({"list-tabs", "--port", port, "--contexts"});
    EXPECT_EQ(contexts.out, "") << v.name;
    EXPECT_TRUE(contexts.err.starts_with("brovik: connect localhost:" + port + ": cdp connect: ")) << contexts.err;
    EXPECT_EQ(contexts.status, 1) << v.name;
  }
}

// A close the browser accepts but whose target never goes is not a
// success: close-tab says so at its limit.
TEST(CloseTab, ATargetThatStaysIsAFailure) {
  TargetDomain domain(R"([{"targetId":"A1","type":"page","browserContextId":"DEF"}])");
  HttpServer server([&](const HttpRequest& req) {
    if (req.path == "/json/version") return json(domain.version());
    if (req.path == "/json") return json(kTargets);
    return json("Target is closing");
  });
  RunOptions opts;
  opts.timeout = std::chrono::seconds(60);
  RunResult r = runBrovik({"close-tab", "--port", std::to_string(server.port()), "--id", "A1"}, opts);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: close-tab: cdp close tab: el target \"A1\" sigue en la lista\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timedOut);
}

// A peer that takes the connection and never answers: every tab
// subcommand gives up at the connect limit, in a batch too (which then
// ends: the browser is out of reach).
TEST(TabsFaults, SilentEndpointEndsAtTheConnectLimit) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is enough, since accept is not called: the kernel completes the connections in the
  // backlog, so connecting succeeds and just the answer is missing. The 64 places leave ample room
  // for the five runs made at once.
  ASSERT_EQ(::listen(listener, 64), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const std::string at = "\"http://127.0.0.1:" + port;
  // The close-tab message speaks of connecting because its first step, reading /json/version, is
  // where it gets stuck. The batch has a second command, version, and --keep-going, yet one error
  // is expected: the command after the timeout is not tried.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"list-tabs"}, "", "brovik: list-tabs: cdp list tabs: Get " + at + "/json\": i/o timeout\n"},
      {{"new-tab"}, "", "brovik: new-tab: cdp new tab: Put " + at + "/json/new\": i/o timeout\n"},
      // Closing asks the browser's Target domain first which context the
      // tab is in.
      {{"close-tab", "--id", "X"},
       "",
       "brovik: connect 127.0.0.1:" + port + ": cdp connect: cdp version: Get " + at + "/json/version\": i/o timeout\n"},
      {{"activate-tab", "--id", "X"}, "",
       "brovik: activate-tab: cdp activate tab: Get " + at + "/json/activate/X\": i/o timeout\n"},
      {{"batch", "--keep-going"}, "list-tabs\nversion\n",
       "brovik: list-tabs: cdp list tabs: Get " + at + "/json\": i/o timeout\n"},
  };
  // All at once: each waits out the same limit.
  std::vector<std::future<RunResult>> runs;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The address goes right after the subcommand word, ahead of the case's own options.
    args.insert(args.begin() + 1, {"--host", "127.0.0.1", "--port", port});
    RunOptions opts;
    opts.input = c.input;
    // The arguments are captured by value because these loop variables are gone before the run
    // ends. Without launch::async the runs could be deferred until get() and wait out the limit
    // one after another.
    runs.push_back(std::async(std::launch::async, [args, opts] { return runBrovik(args, opts); }));
  }
  for (size_t i = 0; i < runs.size(); i++) {
    RunResult r = runs[i].get();
    EXPECT_FALSE(r.timedOut) << cases[i].args[0];
    EXPECT_EQ(r.out, "") << cases[i].args[0];
    EXPECT_EQ(r.err, cases[i].err) << cases[i].args[0];
    EXPECT_EQ(r.status, 1) << cases[i].args[0];
  }
  ::close(listener);
}

// The same subcommands against the real browser.
class RealBrowser : public ::testing::Test {
 protected:
  // The tests of this fixture share one browser, so the list may hold tabs they did not open. They
  // therefore search for their own ids and rows, not for an exact list, and close what they open.
  static void SetUpTestSuite() { Chromium::shared(); }
  RunResult run(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args);
  }
  // The value after "key=" in new-tab's line.
  static std::string field(const std::string& line, const std::string& key) {
    // Takes the first "key=" and reads up to the next space or newline. In "id=N1 url=about:blank
    // ws=..." the key url is found at 6, its value starts at 10 and ends before the space at 21. A
    // key that is not there gives "".
    auto at = line.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    return line.substr(at, line.find_first_of(" \n", at) - at);
  }
  // Polls list-tabs (text) until pred holds for its output.
  template <class Pred>
  std::string waitList(Pred pred) {
    // Makes up to 100 attempts with 100 ms between them, about ten seconds plus the time of the
    // runs. The last output is returned whether or not pred held, so callers must check it again.
    std::string last;
    for (int i = 0; i < 100; i++) {
      last = run({"list-tabs", "--format", "text"}).out;
      if (pred(last)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
  }
};

TEST_F(RealBrowser, OpenListActivateClose) {
  HttpServer site(serveFixture);
  RunResult opened = run({"new-tab", "--url", site.url("/tabs-title.html")});
  ASSERT_EQ(opened.status, 0) << opened.err;
  std::string id = field(opened.out, "id");
  ASSERT_FALSE(id.empty()) << opened.out;
  EXPECT_EQ(opened.out, "id=" + id + " url=" + site.url("/tabs-title.html") + " ws=ws://localhost:" +
                            Chromium::shared().portText() + "/devtools/page/" + id + "\n");

  // The browser lists titles HTML-escaped ("a &lt;b&gt; &amp; c"): the
  // text form shows that as it is, the JSON escapes its ampersands.
  std::string row = id + "\tpage\ta &lt;b&gt; &amp; c\t" + site.url("/tabs-title.html") + "\n";
  std::string text = waitList([&](const std::string& t) { return t.find(row) != std::string::npos; });
  EXPECT_NE(text.find(row), std::string::npos) << text;
  RunResult js = run({"list-tabs"});
  EXPECT_EQ(js.status, 0);
  EXPECT_NE(js.out.find("    \"id\": \"" + id + "\",\n    \"type\": \"page\",\n"
                        "    \"title\": \"a \\u0026lt;b\\u0026gt; \\u0026amp; c\",\n"),
            std::string::npos)
      << js.out;
  EXPECT_TRUE(js.out.starts_with("[\n  {\n    \"id\": ")) << js.out;
  EXPECT_TRUE(js.out.ends_with("\"\n  }\n]\n")) << js.out;

  // Every row of --type page is a page; Page matches nothing.
  std::string pages = run({"list-tabs", "--type", "page", "--format", "text"}).out;
  EXPECT_NE(pages.find(row), std::string::npos);
  for (size_t at = 0; at < pages.size();) {
    size_t end = pages.find('\n', at);
    ASSERT_NE(end, std::string::npos) << pages;
    EXPECT_EQ(pages.compare(pages.find('\t', at), 6, "\tpage\t"), 0) << pages;
    at = end + 1;
  }
  EXPECT_EQ(run({"list-tabs", "--type", "Page"}).out, "[]\n");
  EXPECT_EQ(run({"list-tabs", "--type", "Page", "--format", "text"}).out, "");

  RunResult activated = run({"activate-tab", "--id", id});
  EXPECT_EQ(activated.out, "");
  EXPECT_EQ(activated.status, 0) << activated.err;

  RunResult closed = run({"close-tab", "--id", id});
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.status, 0) << closed.err;
  // Gone when close-tab is back, for the list and for a page subcommand.
  text = run({"list-tabs", "--format", "text"}).out;
  EXPECT_EQ(text.find(id), std::string::npos) << text;
  RunResult gone = run({"evaluate", "--target", id, "--js", "1"});
  EXPECT_EQ(gone.err, "brovik: connect localhost:" + Chromium::shared().portText() +
                          ": cdp connect: no hay target con id \"" + id + "\"\n");
  EXPECT_EQ(gone.status, 1);

  RunResult again = run({"close-tab", "--id", id});
  EXPECT_EQ(again.err, "brovik: close-tab: cdp close tab: status 404\n");
  EXPECT_EQ(again.status, 1);
  RunResult unknown = run({"activate-tab", "--id", "no/such id"});
  EXPECT_EQ(unknown.err, "brovik: activate-tab: cdp activate tab: status 404\n");
  EXPECT_EQ(unknown.status, 1);
}

// A space in the URL reaches the browser as a space (percent-encoded in
// the page's address), not as "+".
TEST_F(RealBrowser, NewTabUrlWithASpace) {
  HttpServer site(serveFixture);
  std::string url = site.url("/a b.html");
  RunResult opened = run({"new-tab", "--url", url});
  ASSERT_EQ(opened.status, 0) << opened.err;
  std::string id = field(opened.out, "id");
  EXPECT_EQ(field(opened.out, "url"), site.url("/a%20b.html"));
  std::string text = waitList([&](const std::string& t) { return t.find(site.url("/a%20b.html")) != std::string::npos; });
  EXPECT_NE(text.find(site.url("/a%20b.html")), std::string::npos) << text;
  bool asked = false;
  // The path is compared in its percent-encoded form, so a match shows that %20 was sent. All
  // requests are searched because a browser may ask for other things too, such as an icon.
  for (const auto& req : site.requests()) asked = asked || req.path == "/a%20b.html";
  EXPECT_TRUE(asked);
  EXPECT_EQ(run({"close-tab", "--id", id}).status, 0);
}

// Every tab closed: a page subcommand opens one and works.
TEST(NoPage, PageSubcommandOpensATab) {
  // A browser of its own, because closing every page of the shared one would disturb the other
  // tests.
  Chromium browser;
  std::string port = browser.portText();
  RunResult list = runBrovik({"list-tabs", "--port", port, "--type", "page", "--format", "text"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The id is the text before the row's first tab. The list was taken once, before any closing, so
  // the loop does not depend on how fast tabs disappear.
  for (size_t at = 0; at < list.out.size();) {
    std::string id = list.out.substr(at, list.out.find('\t', at) - at);
    ASSERT_EQ(runBrovik({"close-tab", "--port", port, "--id", id}).status, 0) << id;
    at = list.out.find('\n', at) + 1;
  }
  std::string left;
  for (int i = 0; i < 100; i++) {
    left = runBrovik({"list-tabs", "--port", port, "--type", "page", "--format", "text"}).out;
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // With a page still open, evaluate could use that one and the test would pass without a tab
  // being opened.
  ASSERT_EQ(left, "");
  RunResult r = runBrovik({"evaluate", "--port", port, "--js", "1+1"});
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The tab that evaluate opened stays after the command has ended.
  EXPECT_NE(runBrovik({"list-tabs", "--port", port, "--type", "page", "--format", "text"}).out, "");
}

TEST_F(RealBrowser, NewTabWithoutUrlOpensBlank) {
  RunResult opened = run({"new-tab"});
  ASSERT_EQ(opened.status, 0) << opened.err;
  std::string id = field(opened.out, "id");
  // No query is sent without --url, so about:blank here is the browser's own choice, read back
  // from its answer.
  EXPECT_EQ(field(opened.out, "url"), "about:blank");
  EXPECT_EQ(field(opened.out, "ws"), "ws://localhost:" + Chromium::shared().portText() + "/devtools/page/" + id);
  EXPECT_EQ(run({"close-tab", "--id", id}).status, 0);
}

// Two isolated tabs on one site: each in its own browser context with its
// own cookies, shown by list-tabs; closing a context's last tab disposes of
// the context.
TEST_F(RealBrowser, IsolatedTabsKeepTheirCookiesApart) {
  HttpServer site(serveFixture);
  std::string ids[2], contexts[2];
  for (int i = 0; i < 2; i++) {
    RunResult opened = run({"new-tab", "--isolated", "--url", site.url("/index.html")});
    ASSERT_EQ(opened.status, 0) << opened.err;
    ids[i] = field(opened.out, "id");
    contexts[i] = field(opened.out, "context");
    EXPECT_EQ(opened.out, "id=" + ids[i] + " url=" + site.url("/index.html") + " ws=ws://localhost:" +
                              Chromium::shared().portText() + "/devtools/page/" + ids[i] + " context=" + contexts[i] +
                              "\n");
    ASSERT_EQ(run({"wait-load", "--target", ids[i]}).status, 0);
    ASSERT_EQ(run({"set-cookie", "--target", ids[i], "--name", "who", "--value", "tab" + std::to_string(i), "--domain",
                   "127.0.0.1", "--http-only=false"})
                  .status,
              0);
  }
  EXPECT_NE(contexts[0], contexts[1]);
  for (int i = 0; i < 2; i++) {
    // The page, and the server, see the tab's own cookie only.
    EXPECT_EQ(run({"evaluate", "--target", ids[i], "--js", "document.cookie"}).out, "who=tab" + std::to_string(i) + "\n");
    ASSERT_EQ(run({"evaluate", "--target", ids[i], "--js", "fetch('/index.html').then(r => r.status)"}).out, "200\n");
    // The fetch's own request (an icon the browser asks for meanwhile
    // carries that tab's cookie too, but may come late).
    std::vector<HttpRequest> seen = site.requests();
    auto fetched = std::find_if(seen.rbegin(), seen.rend(), [](const HttpRequest& q) { return q.path == "/index.html"; });
    ASSERT_NE(fetched, seen.rend());
    EXPECT_EQ(fetched->header("Cookie"), "who=tab" + std::to_string(i));
  }
  std::string list = run({"list-tabs", "--format", "text", "--type", "page"}).out;
  // A page of the default context never saw either.
  std::istringstream rows(list);
  for (std::string row; std::getline(rows, row);) {
    std::string id = row.substr(0, row.find('\t'));
    if (id == ids[0] || id == ids[1]) continue;
    EXPECT_EQ(run({"get-cookies", "--target", id, "--url", site.url("/")}).out, "[]\n");
    break;
  }
  for (int i = 0; i < 2; i++) {
    EXPECT_NE(list.find(ids[i] + "\tpage\t"), std::string::npos) << list;
  }
  RunResult json = run({"list-tabs", "--type", "page", "--contexts"});
  EXPECT_NE(json.out.find("\"browserContextId\": \"" + contexts[0] + "\""), std::string::npos) << json.out;
  std::string withContexts = run({"list-tabs", "--format", "text", "--type", "page", "--contexts"}).out;
  for (int i = 0; i < 2; i++) {
    EXPECT_NE(withContexts.find(ids[i] + "\tpage\t"), std::string::npos) << withContexts;
    EXPECT_NE(withContexts.find("\t" + contexts[i] + "\n"), std::string::npos) << withContexts;
  }

  for (int i = 0; i < 2; i++) {
    RunResult closed = run({"close-tab", "--id", ids[i]});
    EXPECT_EQ(closed.err, "");
    EXPECT_EQ(closed.status, 0);
    // The tab is gone once close-tab is back, and its context with it:
    // nothing of it is listed any more (not even the targets of its own
    // user interface).
    std::string all = run({"list-tabs", "--format", "text", "--contexts"}).out;
    EXPECT_EQ(all.find(ids[i]), std::string::npos) << all;
    EXPECT_EQ(all.find(contexts[i]), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace brovik::e2e
