// The waits: for a visible text, for the page's address (pushState and
// real navigations), for an expression to be truthy, and for a network
// that settles even with a WebSocket and an event stream left open.

#include <gtest/gtest.h>

#include "functions/support/quote.h"
#include "functions/transport/websocket.h"
#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

HttpResponse serve(const HttpRequest& req) {
  HttpResponse r;
  if (req.path == "/ws") {
    r.raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " + wsAcceptKey(req.header("Sec-WebSocket-Key")) + "\r\n\r\n";
    r.holdOpen = true;
    return r;
  }
  if (req.path == "/events") {
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\ndata: hola\n\n";
    r.holdOpen = true;
    return r;
  }
  if (req.path == "/slow") {
    r.delayMs = 50;
    r.body = "ok";
    return r;
  }
  if (req.path == "/hang") {
    r.delayMs = 120000;
    return r;
  }
  return serveFixture(req);
}

class Waits : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/waits.html")}).status, 0); }
  static void fails(const std::vector<std::string>& args, const std::string& err) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, err) << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
  }
  HttpServer server{serve};
};

// A text that appears later is waited for; one the page hides never
// counts.
TEST_F(Waits, TextAsTheUserSeesIt) {
  ASSERT_EQ(eval("later('Pedido enviado', 500); 0"), "0");
  quiet({"wait-text", "--text", "pedido ENVIADO"});
  quiet({"wait-text", "--text", "Pedido enviado", "--exact", "--tag", "p", "--timeout", "0"});
  fails({"wait-text", "--text", "Oculto siempre", "--timeout", "1"},
        "brovik: wait-text: cdp wait text: texto \"Oculto siempre\" no encontrado despues de 1s\n");
  fails({"wait-text", "--text", "pedido enviado", "--case-sensitive", "--timeout", "0"},
        "brovik: wait-text: cdp wait text: texto \"pedido enviado\" no encontrado despues de 0s\n");
}

// The address follows pushState and real navigations alike; a pattern
// matches the whole address, a regular expression anywhere in it.
TEST_F(Waits, URLAcrossSameDocumentAndRealNavigations) {
  ASSERT_EQ(eval("pushLater('/waits.html?step=2#fin', 400); 0"), "0");
  quiet({"wait-url", "--match", "*/waits.html?step=2#fin"});
  quiet({"wait-url", "--regex", "step=\\d", "--timeout", "0"});
  std::string here = server.url("/waits.html?step=2#fin");
  fails({"wait-url", "--match", "*step=2", "--timeout", "1"},
        "brovik: wait-url: cdp wait url: la url no coincide con \"*step=2\" despues de 1s (es \"" + here + "\")\n");

  ASSERT_EQ(eval("setTimeout(() => { location.href = '/index.html?x=1'; }, 300); 0"), "0");
  quiet({"wait-url", "--match", server.url("/index.html?x=1")});
  EXPECT_EQ(eval("location.search"), "?x=1");
}

// Regular expressions run in linear time and bounded memory: patterns
// that take a backtracking engine forever or past its stack, on long
// addresses, end within the wait's limit with the right answer; one the
// engine refuses is a usage error with its reason.
TEST_F(Waits, RegularExpressionsThatCannotRunAway) {
  RunOptions limit;
  limit.timeout = std::chrono::seconds(40);
  ASSERT_EQ(eval("history.replaceState(null, '', '#' + 'a'.repeat(50000) + 'b'); location.href.length > 50000"), "true");
  // No match: the wait ends at its limit.
  RunResult r = run({"wait-url", "--regex", "(a+)+$", "--timeout", "1"}, limit);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.err.starts_with("brovik: wait-url: cdp wait url: la url no coincide con \"(a+)+$\" despues de 1s (es "))
      << r.err.substr(0, 200);
  EXPECT_EQ(r.status, 1);
  quiet({"wait-url", "--regex", "(a+)+b$", "--timeout", "0"});

  ASSERT_EQ(eval("history.replaceState(null, '', '#' + 'ab'.repeat(20000) + 'c'); location.href.length > 40000"),
            "true");
  RunResult ab = run({"wait-url", "--regex", "#(ab)*c$", "--timeout", "0"}, limit);
  EXPECT_EQ(ab.err, "");
  EXPECT_EQ(ab.status, 0);
  RunResult nested = run({"wait-url", "--regex", std::string(20000, '(') + "c" + std::string(20000, ')'), "--timeout", "0"},
                         limit);
  EXPECT_EQ(nested.err, "");
  EXPECT_EQ(nested.status, 0);

  struct Case {
    std::string pattern, reason;
  } refused[] = {
      {"(a", "missing ): (a"},
      {"(a)\\1", "invalid escape sequence: \\1"},
      {"a(?=b)", "invalid perl operator: (?="},
      {"\\pL{1000}\\pL{1000}\\pL{1000}", "pattern too large - compile failed"},
  };
  for (const auto& c : refused) {
    RunResult bad = run({"wait-url", "--regex", c.pattern, "--timeout", "0"});
    EXPECT_EQ(bad.err, "brovik: wait-url: expresion regular invalida " + quote(c.pattern) + ": " + c.reason + "\n");
    EXPECT_EQ(bad.status, 2);
  }
}

// Until truthy in JavaScript's sense; promises are awaited; a throw ends
// the wait at once.
TEST_F(Waits, ExpressionUntilTruthy) {
  ASSERT_EQ(eval("setTimeout(() => { window.ready = 'si'; }, 400); 0"), "0");
  quiet({"wait-js", "--js", "window.ready"});
  quiet({"wait-js", "--js", "new Promise(r => setTimeout(() => r(document.body), 50))", "--timeout", "0"});
  for (const char* truthy : {"[]", "'0'", "1n", "-Infinity", "({})", "document.all || 1", "Symbol()", "() => 0"}) {
    RunResult r = run({"wait-js", "--js", truthy, "--timeout", "0"});
    EXPECT_EQ(r.status, 0) << truthy << ": " << r.err;
  }
  // document.all is an object the language itself calls falsy.
  for (const char* falsy : {"0", "-0", "''", "NaN", "null", "undefined", "0n", "false", "document.all"}) {
    fails({"wait-js", "--js", falsy, "--timeout", "0"},
          "brovik: wait-js: cdp wait js: la expresion no fue verdadera despues de 0s\n");
  }
  RunResult r = run({"wait-js", "--js", "window.ready && nadaDeEsto.x", "--timeout", "20"});
  EXPECT_EQ(r.err, "brovik: wait-js: cdp wait js: cdp evaluate: excepcion JS: Uncaught ReferenceError: nadaDeEsto is "
                   "not defined\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 10);
}

// Requests every 100 ms for 2 s: the wait ends after the last one; with
// a WebSocket and an event stream open it still settles; requests that
// never end keep it from settling.
TEST_F(Waits, NetworkIdle) {
  ASSERT_EQ(eval("poll(100, 2000); 0"), "0");
  quiet({"wait-network-idle"});
  EXPECT_EQ(eval("window.pollDone === true && fetches > 5"), "true");

  ASSERT_EQ(eval("openStreams(); 0"), "0");
  quiet({"wait-js", "--js", "window.wsOpen && window.esOpen", "--timeout", "10"});
  quiet({"wait-network-idle", "--idle-ms", "300", "--timeout", "10"});

  // Requests that never end, one more every 100 ms (as many as the wait
  // sees in flight at its end).
  ASSERT_EQ(eval("setInterval(() => fetch('/hang'), 100); 0"), "0");
  RunResult r = run({"wait-network-idle", "--timeout", "2"});
  EXPECT_TRUE(r.err.starts_with("brovik: wait-network-idle: cdp wait network idle: la red no quedo inactiva 500ms "
                                "despues de 2s (peticiones en curso: "))
      << r.err;
  EXPECT_EQ(r.status, 1);
}

// Every wait runs as a line of a batch.
TEST_F(Waits, InABatch) {
  ASSERT_EQ(eval("later('hecho', 300); pushLater('/waits.html?b=1', 300); 0"), "0");
  RunOptions opts;
  opts.input =
      "wait-text --text hecho\nwait-url --regex 'b=1$'\nwait-js --js \"location.search === '?b=1'\"\n"
      "wait-network-idle --idle-ms 200\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace brovik::e2e
