// Keys held down across actions and keys named by their code, against a
// real headless Chromium; the fixture page records every key event and
// click as it sees them.

#include <gtest/gtest.h>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Keys : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/keys.html")}).status, 0); }
  static RunResult batch(const std::string& lines) {
    RunOptions opts;
    opts.input = lines;
    return runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  }
  HttpServer server{serveFixture};
};

// Shift held from one line to the next: the click is a shift-click, a
// character key its shifted one, until it comes up; Control still held
// when the batch ends comes up then.
TEST_F(Keys, HeldAcrossTheLinesOfABatch) {
  RunResult r = batch(
      "press --down Shift\n"
      "click --selector #btn\n"
      "press --key a\n"
      "press --up Shift\n"
      "press --key a\n"
      "press --down Control\n"
      "click --selector #btn\n");
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("log.join('|')"),
            "down Shift ShiftLeft:16 S L1|click S|down A KeyA:65 S|up A KeyA:65 S|up Shift ShiftLeft:16 - L1|"
            "down a KeyA:65 -|up a KeyA:65 -|down Control ControlLeft:17 C L1|click C|up Control ControlLeft:17 - L1");
}

// Typing while a key is held carries its bits; a key pressed down twice
// repeats; one call lets go of what it held.
TEST_F(Keys, HeldWhileTypingRepeatedAndReleasedByOneCall) {
  RunResult r = batch("press --down Alt\ntype --text x\npress --down Alt\npress --up Alt\n");
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("log.join('|')"),
            "down Alt AltLeft:18 A L1|down x KeyX:88 A|up x KeyX:88 A|down Alt AltLeft:18 A L1 r|up Alt AltLeft:18 - L1");
  ASSERT_EQ(eval("log = []; 0"), "0");
  quiet({"press", "--down", "ShiftRight"});
  EXPECT_EQ(eval("log.join('|')"), "down Shift ShiftRight:16 S L2|up Shift ShiftRight:16 - L2");
}

// Keys named by their code, alone and after modifiers; what the keypad
// types reaches the field.
TEST_F(Keys, ByCode) {
  struct Case {
    std::string key, seen;
  } cases[] = {
      {"Digit5", "down 5 Digit5:53 -|up 5 Digit5:53 -"},
      {"Shift+Digit5", "down Shift ShiftLeft:16 S L1|down % Digit5:53 S|up % Digit5:53 S|up Shift ShiftLeft:16 - L1"},
      {"KeyQ", "down q KeyQ:81 -|up q KeyQ:81 -"},
      {"slash", "down / Slash:191 -|up / Slash:191 -"},
      {"NumpadSubtract", "down - NumpadSubtract:109 - L3|up - NumpadSubtract:109 - L3"},
      {"Numpad7", "down 7 Numpad7:103 - L3|up 7 Numpad7:103 - L3"},
      {"ControlRight", "down Control ControlRight:17 C L2|up Control ControlRight:17 - L2"},
      {"AltLeft+KeyB", "down Alt AltLeft:18 A L1|down b KeyB:66 A|up b KeyB:66 A|up Alt AltLeft:18 - L1"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(eval("log = []; 0"), "0");
    quiet({"press", "--key", c.key});
    EXPECT_EQ(eval("log.join('|')"), c.seen) << c.key;
  }
  quiet({"press", "--key", "Digit4", "--selector", "#field"});
  quiet({"press", "--key", "NumpadMultiply"});
  quiet({"press", "--key", "Numpad2"});
  EXPECT_EQ(eval("field.value"), "4*2");
}

TEST_F(Keys, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"press", "--down", "Hyper"}, "brovik: press: --down: tecla \"Hyper\" desconocida\n", 2},
      {{"press", "--up", "Control+a"}, "brovik: press: --up: tecla \"Control+a\" desconocida\n", 2},
      {{"press", "--key", "a", "--down", "b"}, "brovik: press: --key, --down y --up no se combinan\n", 2},
      {{"press", "--down", "a", "--up", "a"}, "brovik: press: --key, --down y --up no se combinan\n", 2},
      {{"press"}, "brovik: --key obligatorio\n", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // No browser listens there: these end before connecting.
    args.insert(args.end(), {"--port", "1"});
    RunResult r = runBrovik(args);
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, c.err) << args[1];
    EXPECT_EQ(r.status, c.status) << args[1];
  }
}

}  // namespace
}  // namespace brovik::e2e
