// Finding the page target and connecting, against scripted DevTools
// endpoints that show what a real browser cannot.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "functions/transport/test_peer.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

using brovik::testing::TestPeer;

// A WebSocket endpoint that answers one Runtime.evaluate with `name` (the
// Page.enable and Inspector.enable the session posts first, ids 1 and 2,
// go unanswered).
struct FakePage {
  // Pasted unescaped into the JSON answer, so it must hold no quote or backslash. The command
  // prints it, which tells a test which page was reached.
  std::string name;
  std::string handshakeHead;
  // Declared last: its script uses the two strings through this, so they have to be constructed
  // before it and destroyed after it.
  TestPeer peer;
  // An unused page accepts no connection (and is quick to destroy).
  explicit FakePage(std::string n, bool used = true)
      : name(std::move(n)), peer([this](int fd) {
          // Kept so that tests can check the request line and Host header once the command has
          // finished.
          handshakeHead = brovik::testing::readHead(fd);
          brovik::testing::sendAll(fd, brovik::testing::switchingProtocols(handshakeHead));
          std::string cmd = brovik::testing::readPageCommand(fd);
          // The id is fixed at 3, so the answer matches only while the session posts exactly two
          // commands before its evaluate.
          brovik::testing::sendAll(
              fd, brovik::testing::serverFrame(R"({"id":3,"result":{"result":{"type":"string","value":")" + name +
                                               R"("}}})"));
          brovik::testing::readClientFrame(fd);
        }, used ? 1 : 0) {}
  std::string ws(std::string_view path = "/devtools/page/P") const {
    return "ws://127.0.0.1:" + std::to_string(peer.port()) + std::string(path);
  }
};

// One entry of the target list. Nothing is escaped, and an empty ws still writes the
// webSocketDebuggerUrl member, with "" as its value.
std::string target(std::string_view type, std::string_view ws) {
  return R"({"id":"X","type":")" + std::string(type) + R"(","title":"t","url":"about:blank","webSocketDebuggerUrl":")" +
         std::string(ws) + R"("})";
}

// The content type stays application/json even for bodies that are not JSON, so the failure cases
// differ only in body and status.
HttpResponse json(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.contentType = "application/json";
  r.body = std::move(body);
  return r;
}

// The expression is a mere placeholder: FakePage answers with its name whatever it is asked.
RunResult evaluateAt(const HttpServer& devtools, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"evaluate", "--js", "1", "--port", std::to_string(devtools.port())};
  // Extra arguments replace the default host instead of following it, so a test can pass a host of
  // its own without giving the flag twice.
  if (extra.empty()) args.push_back("--host=127.0.0.1");
  args.insert(args.end(), extra.begin(), extra.end());
  return runBrovik(args);
}

TEST(Connect, ChoosesTheFirstPageWithAnAddress) {
  FakePage worker("worker", false), blank("blank", false), page("page");
  // The worker has an address but the wrong type, and the first page has the right type but an
  // empty address. Both are passed over, and blank loses to page only by coming later in the list.
  HttpServer devtools([&](const HttpRequest&) {
    return json("[" + target("service_worker", worker.ws()) + "," + target("page", "") + "," +
                target("page", page.ws()) + "," + target("page", blank.ws()) + "]");
  });
  RunResult r = evaluateAt(devtools);
  EXPECT_EQ(r.out, "page\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The handshake went to the address's host and port, with its path.
  EXPECT_TRUE(page.handshakeHead.starts_with("GET /devtools/page/P HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(page.peer.port()) + "\r\n"))
      << page.handshakeHead;
}

// Without a page a tab is opened as new-tab opens one: PUT, and GET only
// when the PUT is refused (current browsers refuse GET with 405).
TEST(Connect, WithoutAPageOpensANewTab) {
  struct Case {
    std::string name;
    bool refusePut;
    std::vector<std::string> requests;
  } cases[] = {
      {"put", false, {"GET /json", "PUT /json/new"}},
      {"put refused, then get", true, {"GET /json", "PUT /json/new", "GET /json/new"}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, because a FakePage accepts a single connection.
    FakePage fresh("fresh");
    HttpServer devtools([&](const HttpRequest& req) {
      if (req.path == "/json/new") {
        // True for the method this case turns down. With refusePut false, PUT gives true == false
        // and is accepted, while a GET would be refused; with refusePut true, PUT gives true ==
        // true and gets the 405, and GET is accepted.
        bool refused = (req.method == "PUT") == c.refusePut;
        if (refused) return json("Using unsafe HTTP verb " + req.method + " to invoke /json/new.", 405);
        return json(target("page", fresh.ws("/devtools/page/N?x=1#frag")));
      }
      // The iframe has an address, yet it is no page, so the list counts as having none and a tab
      // is opened.
      return json("[" + target("iframe", "ws://127.0.0.1:1/x") + "]");
    });
    RunResult r = evaluateAt(devtools);
    EXPECT_EQ(r.out, "fresh\n") << c.name;
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::vector<std::string> got;
    for (const auto& req : devtools.requests()) got.push_back(req.method + " " + req.target);
    // Compares the whole sequence, so a needless GET after an accepted PUT fails too.
    EXPECT_EQ(got, c.requests) << c.name;
    // The query is kept and the fragment dropped.
    EXPECT_TRUE(fresh.handshakeHead.starts_with("GET /devtools/page/N?x=1 HTTP/1.1\r\n")) << fresh.handshakeHead;
  }
}

TEST(Connect, EmptyHostTalksToLocalhost) {
  FakePage page("page");
  HttpServer devtools([&](const HttpRequest&) { return json("[" + target("page", page.ws()) + "]"); });
  // Being an extra argument, this also keeps evaluateAt from adding 127.0.0.1.
  RunResult r = evaluateAt(devtools, {"-host="});
  EXPECT_EQ(r.out, "page\n");
  auto reqs = devtools.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Host"), "localhost:" + std::to_string(devtools.port()));
}

TEST(Connect, Failures) {
  TestPeer forbidden(
      [](int fd) {
        brovik::testing::readHead(fd);
        brovik::testing::sendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      },
      1);
  std::string forbiddenWs = "ws://127.0.0.1:" + std::to_string(forbidden.port()) + "/devtools/page/F";
  struct Case {
    const char* name;
    // Answers both /json and /json/new. The list's status does not decide the outcome: a 404 with
    // text is reported as invalid JSON, and an empty list sent with 405 still leads on to the new
    // tab, whose own 405 is then the error.
    std::function<HttpResponse(const HttpRequest&)> handler;
    std::string error;  // after "brovik: connect 127.0.0.1:<port>: "
  } cases[] = {
      {"error status with a text body", [](const HttpRequest&) { return json("Not Found", 404); },
       "cdp connect: cdp targets: decode: invalid JSON input"},
      {"empty body", [](const HttpRequest&) { return json(""); }, "cdp connect: cdp targets: decode: EOF"},
      {"not a list", [](const HttpRequest&) { return json("{\"a\":1}"); },
       "cdp connect: cdp targets: decode: json: cannot unmarshal object into a list of targets"},
      {"a member of the wrong kind", [](const HttpRequest&) { return json(R"([{"type":5}])"); },
       "cdp connect: cdp targets: decode: json: cannot unmarshal number into text field \"type\""},
      {"new tab without an address",
       [](const HttpRequest& req) { return json(req.path == "/json/new" ? R"({"id":"n","type":"page"})" : "[]"); },
       "cdp connect: cdp new tab: webSocketDebuggerUrl vacio"},
      {"new tab refused to both methods",
       [](const HttpRequest& req) { return json(req.path == "/json/new" ? "Not allowed" : "[]", 405); },
       "cdp connect: cdp new tab: status 405"},
      {"new tab not JSON",
       [](const HttpRequest& req) { return json(req.path == "/json/new" ? "Not allowed" : "[]"); },
       "cdp connect: cdp new tab: decode: invalid JSON input"},
      {"an address that is no URL", [](const HttpRequest&) { return json("[" + target("page", "ws://[bad") + "]"); },
       "cdp connect: parsear ws url \"ws://[bad\": invalid URL at byte 9"},
      {"handshake refused", [&](const HttpRequest&) { return json("[" + target("page", forbiddenWs) + "]"); },
       "cdp connect: ws handshake: ws handshake: status inesperado: HTTP/1.1 403 Forbidden"},
      {"nothing at the address", [](const HttpRequest&) { return json("[" + target("page", "ws://127.0.0.1:1/x") + "]"); },
       "cdp connect: tcp dial 127.0.0.1:1: dial tcp 127.0.0.1:1: connect: connection refused"},
  };
  for (const auto& c : cases) {
    HttpServer devtools(c.handler);
    RunResult r = evaluateAt(devtools);
    EXPECT_EQ(r.out, "") << c.name;
    // The port is part of the message and differs for each row's server, so the prefix is built
    // here and the table holds only the rest.
    EXPECT_EQ(r.err, "brovik: connect 127.0.0.1:" + std::to_string(devtools.port()) + ": " + c.error + "\n")
        << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

TEST(Connect, AnAddressWithoutPortGoesToPort80) {
  // Needs port 80 of the loopback address (tests run as root here).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets the bind succeed while connections of an earlier run on this port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(80);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Fails without the privilege for low ports or when something already listens there. The test is
  // then skipped, before a thread exists that would need joining.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    GTEST_SKIP() << "port 80 is not available to this test";
  }
  ::listen(fd, 1);
  // Written by the server thread and read here only after join, so it needs no lock.
  std::string head;
  // Started after listen, so a client that connects before accept runs waits in the queue instead
  // of being refused.
  std::thread server([&] {
    int c = ::accept(fd, nullptr, nullptr);
    head = brovik::testing::readHead(c);
    // Refusing the handshake is enough: the request head is all this test needs, and the command
    // ends with status 1.
    brovik::testing::sendAll(c, "HTTP/1.1 403 Forbidden\r\n\r\n");
    ::close(c);
  });
  HttpServer devtools([](const HttpRequest&) { return json("[" + target("page", "ws://127.0.0.1/devtools/x") + "]"); });
  RunResult r = evaluateAt(devtools);
  server.join();
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  // Keeps the request line and the Host header, which names port 80 although the address left it
  // out. If no Upgrade header follows, find gives npos, the whole head is compared and the check
  // fails.
  EXPECT_EQ(head.substr(0, head.find("\r\nUpgrade")), "GET /devtools/x HTTP/1.1\r\nHost: 127.0.0.1:80");
}

}  // namespace
}  // namespace brovik::e2e
