// JavaScript dialogs against a real headless Chromium: a command that
// makes one open (or finds one open) ends at once with the dialog's kind
// and message; --dialog answers them and goes on; the dialog subcommand
// answers one within a batch. The fixture logs what each dialog returned.

#include <gtest/gtest.h>

#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Dialogs : public BrowserTest {
 protected:
  static RunResult run(std::vector<std::string> args, const std::string& input = "") {
    RunOptions o;
    o.input = input;
    // Well below the two minutes a command used to wait for a dialog.
    o.timeout = std::chrono::seconds(60);
    return BrowserTest::run(std::move(args), o);
  }
  // Loads the page afresh, leaving whatever page was there even if it asks
  // first.
  void open(const std::string& page = "/dialog.html") {
    ASSERT_EQ(run({"navigate", "--url", server.url(page), "--dialog", "accept"}).status, 0) << page;
  }
  HttpServer server{serveFixture};
};

// Without --dialog the click fails at once, naming the dialog; the call
// does not leave it open (no later connection could answer it), so the
// page goes on as if its user had dismissed it.
TEST_F(Dialogs, ADialogEndsTheCommandAtOnce) {
  const std::string longText = std::string(150, 'x') + std::string(50, 'y');
  struct Case {
    std::string button, dialog, log;
  } cases[] = {
      {"#alert", "alert \"hola mundo\"", "alert done"},
      {"#confirm", "confirm \"\xc2\xbf" "Borrar \\\"todo\\\"?\"", "confirm false"},
      {"#prompt", "prompt \"Nombre\"", "prompt null"},
      // The message is cut at 200 characters.
      {"#long", "alert \"" + longText + "\"", "long done"},
  };
  for (const auto& c : cases) {
    open();
    RunResult r = run({"click", "--selector", c.button});
    EXPECT_EQ(r.out, "") << c.button;
    EXPECT_EQ(r.err, "brovik: click: cdp click: mouseup: dialogo JS abierto: " + c.dialog +
                         "\nbrovik: dialogo " + c.dialog + " descartado\n")
        << c.button;
    EXPECT_EQ(r.status, 1) << c.button;
    EXPECT_FALSE(r.timedOut) << c.button;
    EXPECT_EQ(eval("log.join('|')"), c.log) << c.button;
  }
}

// --dialog answers every dialog that opens during the call, and says so.
TEST_F(Dialogs, DialogFlagAnswersAndGoesOn) {
  struct Case {
    std::vector<std::string> args;
    std::string err, log;
  } cases[] = {
      {{"click", "--selector", "#confirm", "--dialog", "accept"},
       "brovik: dialogo confirm \"\xc2\xbf" "Borrar \\\"todo\\\"?\" aceptado\n", "confirm true"},
      {{"click", "--selector", "#prompt", "--dialog", "accept"}, "brovik: dialogo prompt \"Nombre\" aceptado\n",
       "prompt Ana"},
      {{"click", "--selector", "#prompt", "--dialog", "dismiss"}, "brovik: dialogo prompt \"Nombre\" descartado\n",
       "prompt null"},
      {{"click", "--selector", "#twice", "--dialog", "dismiss"},
       "brovik: dialogo alert \"uno\" descartado\nbrovik: dialogo alert \"dos\" descartado\n", "twice done"},
      {{"click-text", "--text", "alert", "--tag", "button", "--dialog", "accept"},
       "brovik: dialogo alert \"hola mundo\" aceptado\n", "alert done"},
  };
  for (const auto& c : cases) {
    open();
    RunResult r = run(c.args);
    EXPECT_EQ(r.out, "") << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
    EXPECT_EQ(r.status, 0) << c.args[2];
    EXPECT_EQ(eval("log.join('|')"), c.log) << c.args[2];
  }
}

// Keys open dialogs too.
TEST_F(Dialogs, KeysThatOpenADialog) {
  open();
  ASSERT_EQ(eval("field.focus()"), "undefined");
  RunResult r = run({"press", "--key", "Enter"});
  EXPECT_EQ(r.err,
            "brovik: press: cdp press: keyDown \"Enter\": dialogo JS abierto: alert \"enter\"\n"
            "brovik: dialogo alert \"enter\" descartado\n");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(eval("log = []; field.focus()"), "undefined");
  r = run({"type", "--text", "ab\ncd", "--dialog", "accept"});
  EXPECT_EQ(r.err, "brovik: dialogo alert \"enter\" aceptado\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("log.join('|') + ' ' + field.value"), "key done abcd");
}

// Leaving a page that asks first: the navigation fails at once without
// --dialog (and the page stays), is cancelled by dismiss and goes ahead
// with accept.
TEST_F(Dialogs, BeforeUnloadOnNavigate) {
  const std::string there = server.url("/index.html");
  struct Case {
    std::vector<std::string> flags;
    std::string err;
    int status;
    std::string path;
  } cases[] = {
      {{}, "brovik: navigate: cdp navigate: dialogo JS abierto: beforeunload \"\"\n"
           "brovik: dialogo beforeunload \"\" descartado\n",
       1, "/dialog.html"},
      {{"--dialog", "dismiss"},
       "brovik: navigate: cdp navigate: error navegando a \"" + there + "\": net::ERR_ABORTED\n"
       "brovik: dialogo beforeunload \"\" descartado\n",
       1, "/dialog.html"},
      {{"--dialog", "accept"}, "brovik: dialogo beforeunload \"\" aceptado\n", 0, "/index.html"},
  };
  for (const auto& c : cases) {
    open();
    // The page asks only once its user has acted on it.
    ASSERT_EQ(run({"click", "--selector", "#guard"}).status, 0);
    std::vector<std::string> args = {"navigate", "--url", there};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(eval("location.pathname"), c.path);
  }
}

// In a batch the dialog stays open for the lines that follow: each one
// that needs the page fails at once, and a dialog line answers it.
TEST_F(Dialogs, DialogLinesInABatch) {
  open();
  RunResult r = run({"batch", "--keep-going"}, "click --selector #confirm\n"
                                               "evaluate --js \"log.join('|')\"\n"
                                               "dialog --accept\n"
                                               "evaluate --js \"log.join('|')\"\n"
                                               "click --selector #prompt\n"
                                               "dialog --accept --text Luis\n"
                                               "dialog --dismiss\n"
                                               "evaluate --js \"log.join('|')\"\n");
  const std::string confirm = "confirm \"\xc2\xbf" "Borrar \\\"todo\\\"?\"";
  EXPECT_EQ(r.out, "confirm true\nconfirm true|prompt Luis\n");
  EXPECT_EQ(r.err, "brovik: click: cdp click: mouseup: dialogo JS abierto: " + confirm + "\n"
                   "brovik: evaluate: cdp evaluate: dialogo JS abierto: " + confirm + "\n"
                   "brovik: dialogo " + confirm + " aceptado\n"
                   "brovik: click: cdp click: mouseup: dialogo JS abierto: prompt \"Nombre\"\n"
                   "brovik: dialogo prompt \"Nombre\" aceptado\n"
                   "brovik: dialog: no hay dialogo abierto\n");
  EXPECT_EQ(r.status, 1);

  // batch --dialog answers every dialog of the batch; a line's own flag
  // wins for that line.
  open();
  r = run({"batch", "--dialog", "accept"}, "click --selector #confirm\n"
                                           "click --selector #confirm --dialog dismiss\n"
                                           "click --selector #prompt\n"
                                           "evaluate --js \"log.join('|')\"\n");
  EXPECT_EQ(r.out, "confirm true|confirm false|prompt Ana\n");
  EXPECT_EQ(r.err, "brovik: dialogo " + confirm + " aceptado\nbrovik: dialogo " + confirm +
                       " descartado\nbrovik: dialogo prompt \"Nombre\" aceptado\n");
  EXPECT_EQ(r.status, 0);

  RunResult none = run({"dialog", "--dismiss"});
  EXPECT_EQ(none.err, "brovik: dialog: no hay dialogo abierto\n");
  EXPECT_EQ(none.status, 1);
}

// While a dialog is open no subcommand waits for the page: each fails at
// once with the dialog.
TEST_F(Dialogs, EverySubcommandFailsAtOnceWhileADialogIsOpen) {
  open();
  TempDir dir;
  const std::vector<std::string> lines = {
      "evaluate --js 1",
      "get-html",
      "wait-load --timeout 60",
      "wait-element --selector #nothing --timeout 60",
      "click --selector #confirm --timeout 60",
      "hover --selector #confirm --timeout 60",
      "select --selector #nothing --value a --timeout 60",
      "type --text abc",
      "press --key Tab",
      "find-by-text --text alert",
      "click-text --text alert --timeout 60",
      "screenshot --out " + dir.file("x.png"),
      "screenshot --out " + dir.file("y.png") + " --selector #alert --timeout 60",
      "pdf --out " + dir.file("x.pdf"),
      "get-cookies",
      "navigate --url about:blank --wait-load=false --timeout 60",
  };
  std::string input = "click --selector #alert\n";
  for (const auto& l : lines) input += l + "\n";
  RunResult r = run({"batch", "--keep-going"}, input);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "");
  const std::string open = "dialogo JS abierto: alert \"hola mundo\"\n";
  std::vector<std::string> errs;
  for (size_t at = 0; at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    errs.push_back(r.err.substr(at, end + 1 - at));
    at = end + 1;
  }
  ASSERT_EQ(errs.size(), lines.size() + 2) << r.err;
  for (size_t i = 0; i + 1 < errs.size(); i++) {
    EXPECT_TRUE(errs[i].ends_with(open)) << (i == 0 ? "click --selector #alert" : lines[i - 1]) << ": " << errs[i];
  }
  EXPECT_EQ(errs.back(), "brovik: dialogo alert \"hola mundo\" descartado\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("log.join('|')"), "alert done");
}

// A page that opens one dialog after another for ever, each in a browser
// of its own: the page stays blocked by the last dialog, which no later
// call can see.
class DialogLoop : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(60)) {
    args.push_back("--port");
    args.push_back(browser.portText());
    RunOptions o;
    o.timeout = limit;
    return runBrovik(args, o);
  }
  Chromium browser;
  HttpServer server{serveFixture};
};

// --dialog answers dialogs within the call's limit (10 s, or its
// --timeout when longer), then the next one ends the call as without
// --dialog.
TEST_F(DialogLoop, AnsweringStaysWithinTheCallsLimit) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/dialog-loop.html")}).status, 0);
  RunResult r = run({"click", "--selector", "#loop", "--dialog", "accept", "--timeout", "1"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brovik: click: cdp click: mouseup: dialogo JS abierto: alert \"vuelta ")) << r.err;
  EXPECT_NE(r.err.find("\nbrovik: dialogo alert \"vuelta 0\" aceptado\nbrovik: dialogo alert \"vuelta 1\" aceptado\n"),
            std::string::npos)
      << r.err.substr(0, 500);
  EXPECT_TRUE(r.err.ends_with("\" descartado\n")) << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
  EXPECT_EQ(r.status, 1);
}

// The click dismissed the dialog it saw as it ended, and the loop's next
// one opened with nobody listening: a later call is not told of it, but
// its first command left unanswered shows the page held (it takes input,
// and answers nothing of its own), and the call fails about a second
// after it began instead of waiting out its limit. The browser is up.
TEST_F(DialogLoop, ALaterCallFailsOnTheDialogNobodySaw) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/dialog-loop.html")}).status, 0);
  RunResult clicked = run({"click", "--selector", "#loop"});
  EXPECT_TRUE(clicked.err.starts_with("brovik: click: cdp click: mouseup: dialogo JS abierto: alert \"vuelta 0\"\n"))
      << clicked.err;
  EXPECT_EQ(clicked.status, 1);
  // The loop's next dialog opens as the click's call ends; one that opens
  // after the next call listens is seen, told with its text and dismissed.
  RunResult r = run({"evaluate", "--js", "1"}, std::chrono::seconds(30));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err ==
                  "brovik: evaluate: cdp evaluate: dialogo JS abierto que nadie vio abrirse (su texto no se puede "
                  "leer); navega para cerrarlo\n" ||
              std::regex_match(r.err, std::regex("brovik: evaluate: cdp evaluate: dialogo JS abierto: alert \"vuelta "
                                                 "([0-9]+)\"\nbrovik: dialogo alert \"vuelta \\1\" descartado\n")))
      << r.err;
  EXPECT_EQ(r.status, 1);
  RunResult tabs = run({"list-tabs"});
  EXPECT_EQ(tabs.status, 0) << tabs.err;
  EXPECT_NE(tabs.out.find("dialog loop"), std::string::npos) << tabs.out;
}

// Leaving the blocked page for one of the same site: the navigation ends
// the dialog nobody sees, and the document being left opens the next one
// at once. The call must not end holding that dialog (the browser aborts
// when such a session ends): it stops listening for dialogs first, and
// fails at its limit (the page's renderer is still blocked), while the
// browser and its other tabs go on.
TEST_F(DialogLoop, LeavingTheBlockedPageLeavesTheBrowserUp) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/dialog-loop.html")}).status, 0);
  RunResult clicked = run({"click", "--selector", "#loop"});
  EXPECT_TRUE(clicked.err.starts_with("brovik: click: cdp click: mouseup: dialogo JS abierto: alert \"vuelta 0\"\n"))
      << clicked.err;
  EXPECT_EQ(clicked.status, 1);
  // The browser answers the navigation once the new document commits,
  // which the blocked renderer may or may not reach within the limit on a
  // busy machine: either way the call fails at its limit, saying which
  // step did not end. The click dismissed its dialog as it ended, and the
  // loop's next one opens at once: when it opens after this call's
  // session listens, the call fails at once with its text instead, and
  // dismisses it too. One that opens after the call stopped listening is
  // found as one nobody saw when the wait for the load gets no answer.
  const std::string again = server.url("/dialog-loop.html?again");
  RunResult left = run({"navigate", "--url", again, "--timeout", "3"});
  EXPECT_FALSE(left.timedOut);
  EXPECT_TRUE(left.err == "brovik: wait-load: cdp wait load: pagina no cargo despues de 3s\n" ||
              left.err == "brovik: wait-load: cdp wait load: error evaluando readyState: cdp evaluate: cdp evaluate: "
                          "cdp world: dialogo JS abierto que nadie vio abrirse (su texto no se puede leer); navega "
                          "para cerrarlo\n" ||
              left.err == "brovik: navigate: cdp navigate: sin respuesta navegando a \"" + again + "\" despues de 3s\n" ||
              std::regex_match(left.err, std::regex("brovik: navigate: cdp navigate: dialogo JS abierto: alert \"vuelta "
                                                    "([0-9]+)\"\nbrovik: dialogo alert \"vuelta \\1\" descartado\n")))
      << left.err;
  EXPECT_EQ(left.status, 1);
  // The browser is up: another tab works.
  RunResult opened = run({"new-tab", "--url", server.url("/index.html")});
  ASSERT_EQ(opened.status, 0) << opened.err;
  std::string id = opened.out.substr(3, opened.out.find(' ') - 3);
  EXPECT_EQ(run({"wait-load", "--target", id}).status, 0);
  RunResult title = run({"evaluate", "--target", id, "--js", "document.title"});
  EXPECT_EQ(title.out, "brovik fixture\n");
  EXPECT_EQ(title.status, 0) << title.err;
}

}  // namespace
}  // namespace brovik::e2e
