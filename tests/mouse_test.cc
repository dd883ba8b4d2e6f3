// mouse against a real headless Chromium: the fixture page records each
// mouse event it sees, read back with evaluate.

#include <gtest/gtest.h>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Mouse : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/mouse.html")}).status, 0); }
  static RunResult batch(const std::string& lines) {
    RunOptions opts;
    opts.input = lines;
    return runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  }
  HttpServer server{serveFixture};
};

// A drag by hand: the pointer keeps its place and its button from line to
// line, the moves in between carry the button held, and Shift held
// reaches the mouse too.
TEST_F(Mouse, ADragAcrossTheLinesOfABatch) {
  RunResult r = batch(
      "mouse move 10,20\n"
      "mouse down\n"
      "mouse move 110,70 --steps 2\n"
      "press --down Shift\n"
      "mouse up\n");
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("log.join('|')"),
            "mousemove 10,20 b0 h0 -|mousedown 10,20 b0 h1 -|mousemove 60,45 b0 h1 -|mousemove 110,70 b0 h1 -|"
            "mouseup 110,70 b0 h0 S|click 110,70 b0 h0 S");
}

// A button still held when the call ends comes up then.
TEST_F(Mouse, ReleasedWhenTheCallEnds) {
  RunResult r = batch("mouse move 30,40\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(eval("log = []; 0"), "0");
  // A new session: the pointer is where the browser last saw it, but the
  // call knows no place of its own and presses at 0,0.
  quiet({"mouse", "down", "--button", "middle"});
  EXPECT_EQ(eval("log.filter(l => !l.startsWith('mousemove')).join('|')"),
            "mousedown 0,0 b1 h4 -|mouseup 0,0 b1 h0 -|auxclick 0,0 b1 h0 -");
}

TEST_F(Mouse, Wheel) {
  quiet({"mouse", "wheel", "0,120", "--at", "50,60"});
  quiet({"mouse", "wheel", "-40,0", "--at", "5,5"});
  EXPECT_EQ(eval("log.filter(l => l.startsWith('wheel')).join('|')"), "wheel pad 50,60 0,120 -|wheel pad 5,5 -40,0 -");
  // Over an element: the pointer goes to it first, and its box scrolls.
  ASSERT_EQ(eval("log = []; 0"), "0");
  quiet({"mouse", "wheel", "0,200", "--selector", "#box"});
  EXPECT_EQ(eval("log.filter(l => l.startsWith('wheel')).join('|')"), "wheel inner 100,350 0,200 -");
  quiet({"wait-js", "--js", "box.scrollTop > 0", "--timeout", "10"});
}

TEST_F(Mouse, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"mouse"}, "brovik: mouse: falta la operacion: move X,Y, down, up o wheel DX,DY\n", 2},
      {{"mouse", "jump"}, "brovik: mouse: falta la operacion: move X,Y, down, up o wheel DX,DY, no \"jump\"\n", 2},
      {{"mouse", "move"}, "brovik: mouse move: falta el punto X,Y\n", 2},
      {{"mouse", "move", "1"}, "brovik: mouse move: el punto debe ser X,Y (no \"1\")\n", 2},
      {{"mouse", "move", "1,2", "3,4"}, "brovik: mouse: argumento inesperado: \"3,4\"\n", 2},
      {{"mouse", "down", "1,2"}, "brovik: mouse down: argumento inesperado: \"1,2\"\n", 2},
      {{"mouse", "wheel"}, "brovik: mouse wheel: falta el punto DX,DY\n", 2},
      {{"mouse", "move", "1,2", "--button", "right"}, "brovik: mouse move: --button es de down y up\n", 2},
      {{"mouse", "down", "--steps", "3"}, "brovik: mouse down: --steps es de move\n", 2},
      {{"mouse", "move", "1,2", "--selector", "#pad"}, "brovik: mouse move: --selector es de wheel\n", 2},
      {{"mouse", "up", "--button", "side"}, "brovik: mouse up: --button debe ser left, right o middle (no \"side\")\n", 2},
      {{"mouse", "wheel", "0,1", "--at", "1,1", "--selector", "#pad"},
       "brovik: mouse wheel: --at y --selector o --ref no se combinan\n", 2},
      {{"mouse", "wheel", "0,1", "--at", "x"}, "brovik: mouse wheel: --at debe ser X,Y (no \"x\")\n", 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // No browser listens there: these end before connecting.
    args.insert(args.end(), {"--port", "1"});
    RunResult r = runBrovik(args);
    std::string what;
    for (const auto& a : c.args) what += " " + a;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
  // On the page: an element that is not there.
  RunResult r = run({"mouse", "wheel", "0,10", "--selector", "#nope", "--timeout", "0"});
  EXPECT_EQ(r.err, "brovik: mouse wheel: cdp mouse wheel: elemento \"#nope\" no encontrado en el DOM\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("log.length"), "0");
}

}  // namespace
}  // namespace brovik::e2e
