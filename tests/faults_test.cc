// Faults: every one ends with a clear message and the right exit status,
// within a bound, without a crash or a hang. Scripted peers show what a
// real browser cannot; a real browser is killed where that is the fault.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "functions/support/json_parse.h"
#include "functions/transport/cdp_conn.h"
#include "functions/transport/test_peer.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

namespace tp = brovik::testing;

// A DevTools endpoint whose one page runs `script` after the handshake.
struct FakeBrowser {
  tp::TestPeer page;
  HttpServer devtools;
  explicit FakeBrowser(std::function<void(int fd)> script, std::function<std::string(const std::string&)> answer = {})
      : page(
            [script, answer](int fd) {
              std::string head = tp::readHead(fd);
              tp::sendAll(fd, answer ? answer(head) : tp::switchingProtocols(head));
              script(fd);
            },
            1),
        devtools([this](const HttpRequest&) {
          HttpResponse r;
          r.contentType = "application/json";
          r.body = R"([{"id":"P","type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                   std::to_string(page.port()) + R"(/devtools/page/P"}])";
          return r;
        }) {}
  std::string port() const { return std::to_string(devtools.port()); }
};

std::string frameHead64(uint64_t n) {
  std::string f = "\x81\x7f";
  for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  return f;
}

TEST(Faults, PeerMisbehavesWhileACommandWaits) {
  const std::string prefix = "brovik: evaluate: cdp evaluate: cdp Runtime.evaluate: error 0: ";
  struct Case {
    const char* name;
    std::string reply;  // sent once the command has arrived; then the peer closes
    std::string err;
  } cases[] = {
      {"close frame", std::string("\x88\x02\x03\xe8", 4), prefix + "ws read: connection close frame\n"},
      {"truncated frame", std::string("\x81\x7e\x01\x00{\"id\":3", 10), prefix + "ws read: payload: unexpected EOF\n"},
      {"2^63 bytes declared", frameHead64(uint64_t{1} << 63),
       prefix + "ws read: payload: frame de 9223372036854775808 bytes supera el limite de 536870912 bytes\n"},
      {"invalid JSON", tp::serverFrame("{\"id\":3,\"result\":"), prefix + "respuesta ilegible: invalid JSON input\n"},
      {"stream simply ends", "", prefix + "ws read: header: EOF\n"},
  };
  // The evaluation is command 3: the session posts Page.enable and
  // Inspector.enable first.
  for (const auto& c : cases) {
    FakeBrowser fake([&](int fd) {
      tp::readPageCommand(fd);
      tp::sendAll(fd, c.reply);
      // Keep the connection open a while: the client must not wait for its end
      // when what it got already settles the command.
      if (c.reply.size() > 0 && c.reply[0] != '\x88') std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    RunOptions opts;
    opts.timeout = std::chrono::seconds(20);
    RunResult r = runBrovik({"evaluate", "--js", "1", "--port", fake.port()}, opts);
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_FALSE(r.timedOut) << c.name;
  }
}

TEST(Faults, AnswersForOtherIdsAreIgnored) {
  // The evaluation is command 3; 1 and 2 are the Page.enable and
  // Inspector.enable the session posts first, whose answers nobody waits
  // for.
  FakeBrowser fake([](int fd) {
    tp::readPageCommand(fd);
    tp::sendAll(fd, tp::serverFrame(R"({"id":7,"result":{"result":{"type":"number","value":7}}})"));
    tp::sendAll(fd, tp::serverFrame(R"({"id":-1,"error":{"code":1,"message":"x"}})"));
    tp::sendAll(fd, tp::serverFrame(R"({"id":1,"result":{"result":{"type":"number","value":5}}})"));
    tp::sendAll(fd, tp::serverFrame(R"({"id":2,"result":{"result":{"type":"number","value":6}}})"));
    tp::sendAll(fd, tp::serverFrame(R"({"id":3,"result":{"result":{"type":"number","value":1}}})"));
    tp::readClientFrame(fd);
  });
  RunResult r = runBrovik({"evaluate", "--js", "1", "--port", fake.port()});
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Faults, WrongAcceptKey) {
  FakeBrowser fake([](int) {}, [](const std::string&) {
    return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: bm90IGl0\r\n\r\n");
  });
  RunResult r = runBrovik({"get-html", "--port", fake.port()});
  EXPECT_TRUE(r.err.starts_with("brovik: connect localhost:" + fake.port() +
                                ": cdp connect: ws handshake: ws handshake: accept key invalida: got \"bm90IGl0\", want \""))
      << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(Faults, PeerGoneWhileWritingIsAnErrorNotASignal) {
  FakeBrowser fake([](int fd) { ::shutdown(fd, SHUT_RDWR); });
  // A large command cannot be written to a peer that is gone.
  std::string js = "'" + std::string(120000, 'x') + "'";
  RunResult r = runBrovik({"evaluate", "--js", js, "--port", fake.port()});
  EXPECT_EQ(r.status, 1) << "killed by a signal when 141";
  EXPECT_TRUE(r.err.starts_with("brovik: evaluate: cdp evaluate: cdp ")) << r.err;
}

TEST(Faults, ClosedStandardOutput) {
  Chromium& browser = Chromium::shared();
  HttpServer site(serveFixture);
  ASSERT_EQ(runBrovik({"navigate", "--url", site.url("/"), "--port", browser.portText()}).status, 0);
  // Like `brovik get-html | head -c 10`: the reader goes after 10 bytes.
  RunOptions opts;
  opts.closeStdoutAfter = 10;
  RunResult r = runBrovik({"evaluate", "--js", "'y'.repeat(4 << 20)", "--port", browser.portText()}, opts);
  EXPECT_EQ(r.out, "yyyyyyyyyy");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  RunResult h = runBrovik({"get-html", "--port", browser.portText()}, opts);
  EXPECT_EQ(h.out.size(), 10u);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.status, 0);
}

// Standard output closed (`>&-`): no socket may take its place, and a
// result written to it is a failed write. The browser's connection gets
// the page's HTML asked for once (a batch's own set-up commands aside) and
// nothing after the failed write.
TEST(Faults, StandardOutputClosedAtStart) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"get-html"}, ""},
      {{"batch"}, "get-html\nget-html\n"},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    int asked = 0;
    std::string after;
    FakeBrowser fake([&](int fd) {
      // Every command is answered by its id: the HTML for the page's
      // HTML, an empty result for the rest.
      for (;;) {
        std::string cmd = tp::readClientFrame(fd);
        if (cmd.empty()) return;
        auto doc = parseJson(cmd);
        if (!doc) return;
        const JsonValue* id = doc->root.find("id");
        std::string reply = R"({"id":)" + fmt::format("{}", id ? id->asNumber() : 0) + R"(,"result":{)";
        std::lock_guard lk(mu);
        if (asked > 0) after += cmd;
        if (cmd.find("outerHTML") != std::string::npos) {
          asked++;
          reply += R"("result":{"type":"string","value":"<html>page</html>"})";
        } else if (cmd.find("Runtime.evaluate") != std::string::npos) {
          reply += R"("result":{"type":"number","value":1})";
        }
        tp::sendAll(fd, tp::serverFrame(reply + "}}"));
      }
    });
    RunOptions opts;
    opts.closedStdout = true;
    opts.input = c.input;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", fake.port()});
    RunResult r = runBrovik(args, opts);
    EXPECT_EQ(r.err, "brovik: escribir salida: bad file descriptor\n") << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
    std::lock_guard lk(mu);
    EXPECT_EQ(asked, 1) << c.args[0];
    EXPECT_EQ(after, "") << c.args[0];
  }
}

// Text from outside that holds control bytes (a handshake's status line, a
// page's thrown text) reaches the terminal escaped, never raw.
TEST(Faults, ControlBytesFromOutsideAreEscaped) {
  FakeBrowser fake([](int) {}, [](const std::string&) {
    return std::string("HTTP/1.1 400 Bad\x1b[2J\x07Req\0uest\r\n\r\n", 33);
  });
  RunResult r = runBrovik({"get-html", "--port", fake.port()});
  EXPECT_EQ(r.err, "brovik: connect localhost:" + fake.port() +
                       ": cdp connect: ws handshake: ws handshake: status inesperado: HTTP/1.1 400 Bad\\x1b[2J\\x07Req"
                       "\\x00uest\n");
  EXPECT_EQ(r.status, 1);

  Chromium& browser = Chromium::shared();
  r = runBrovik({"evaluate", "--port", browser.portText(), "--js", "throw 'a\\x1b[31mb\\x00c\\td\\x7f'"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: evaluate: cdp evaluate: excepcion JS: Uncaught a\\x1b[31mb\\x00c\\td\\x7f\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Faults, BrowserKilledDuringWaitElement) {
  Chromium doomed;
  auto waiting = std::async(std::launch::async, [&] {
    return runBrovik({"wait-element", "--selector", ".never", "--timeout", "60", "--port", doomed.portText()});
  });
  EXPECT_TRUE(doomed.waitForPageClient(true, std::chrono::seconds(30)));
  doomed.kill();
  RunResult r = waiting.get();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brovik: wait-element: cdp wait element: cdp evaluate: ")) << r.err;
  EXPECT_NE(r.err.find(": error 0: "), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 10);
}

TEST(Faults, BrowserKilledWhileTyping) {
  Chromium doomed;
  auto typing = std::async(std::launch::async, [&] {
    return runBrovik({"type", "--text", std::string(2000, 'k'), "--port", doomed.portText()});
  });
  EXPECT_TRUE(doomed.waitForPageClient(true, std::chrono::seconds(30)));
  doomed.kill();
  RunResult r = typing.get();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brovik: type: cdp type text: key")) << r.err;
  EXPECT_NE(r.err.find("\"k\": cdp Input.dispatchKeyEvent: error 0: "), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 10);
}

// A tab whose renderer ended answers nothing until it is loaded again:
// every command fails at once with one line saying so, in the call that
// saw the crash (a batch) and in later calls that only find it; cookies
// are not read as none. A navigation loads the page again.
TEST(Faults, CrashedPageFailsAtOnce) {
  Chromium crashing;
  HttpServer site([](const HttpRequest&) {
    HttpResponse r;
    r.contentType = "text/html";
    r.body = "<p>hola</p>";
    return r;
  });
  const std::string port = crashing.portText();
  ASSERT_EQ(runBrovik({"navigate", "--url", site.url("/"), "--port", port}).status, 0);
  ASSERT_EQ(runBrovik({"evaluate", "--js", "document.cookie = 'k=v'", "--port", port}).status, 0);
  const std::string line = "el proceso de la pagina termino; navega para recargarla\n";
  RunOptions opts;
  opts.timeout = std::chrono::seconds(60);
  opts.input = "navigate --url chrome://crash\nevaluate --js 1\nget-html\n";
  RunResult b = runBrovik({"batch", "--keep-going", "--port", port}, opts);
  EXPECT_FALSE(b.timedOut);
  EXPECT_EQ(b.out, "");
  EXPECT_TRUE(b.err.ends_with("brovik: evaluate: cdp evaluate: " + line + "brovik: get-html: cdp get html: cdp evaluate: " +
                              line))
      << b.err;
  EXPECT_EQ(b.status, 1);
  EXPECT_LT(b.seconds, 30);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"evaluate", "--js", "1"}, "brovik: evaluate: cdp evaluate: " + line},
      {{"get-cookies"}, "brovik: get-cookies: cdp get cookies: " + line},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.end(), {"--port", port});
    RunResult r = runBrovik(c.args, opts);
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_LT(r.seconds, 10) << c.args[0];
  }

  EXPECT_EQ(runBrovik({"navigate", "--url", site.url("/"), "--port", port}, opts).status, 0);
  RunResult after = runBrovik({"evaluate", "--js", "document.body.textContent", "--port", port}, opts);
  EXPECT_EQ(after.out, "hola\n");
  EXPECT_EQ(after.status, 0) << after.err;
}

// A script brovik started that outlives its limit is stopped: the next
// call on the tab is answered at once, not after the stuck script.
TEST(Faults, ScriptPastItsLimitIsStopped) {
  Chromium browser;
  const std::string port = browser.portText();
  RunOptions opts;
  opts.timeout = std::chrono::seconds(60);
  RunResult spin = runBrovik({"wait-js", "--js", "while(true){}", "--timeout", "1", "--port", port}, opts);
  EXPECT_FALSE(spin.timedOut);
  EXPECT_EQ(spin.status, 1) << spin.err;
  RunResult next = runBrovik({"evaluate", "--js", "1", "--port", port}, opts);
  EXPECT_EQ(next.out, "1\n");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_LT(next.seconds, 10);
}

// A recording whose browser goes away still ends promptly and still writes
// what it recorded, and then fails.
TEST(Faults, BrowserKilledWhileRecording) {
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
  auto recording = std::async(std::launch::async, [&] {
    return runBrovik({"har-record", "--url", site.url("/"), "--settle-ms", "100", "--port", doomed.portText()});
  });
  // Killed while the page's image is still loading: during the navigation
  // or during the load wait.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !imageAsked->load() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(imageAsked->load());
  doomed.kill();
  RunResult r = recording.get();
  EXPECT_TRUE(r.err.starts_with("brovik: har-record: cdp har record: action: cdp ")) << r.err;
  EXPECT_NE(r.err.find(": error 0: "), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"log\": {")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n  }\n}\n")) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 10);
}

}  // namespace
}  // namespace brovik::e2e
