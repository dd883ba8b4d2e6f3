// drag against a real headless Chromium: an HTML drag and drop with its
// DataTransfer, a slider driven by pointer events, and the failures; the
// fixture page records what reached it.

#include <gtest/gtest.h>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Drag : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/drag.html")}).status, 0); }
  HttpServer server{serveFixture};
};

TEST_F(Drag, HtmlDragAndDrop) {
  quiet({"drag", "--selector", "#src", "--to-selector", "#zone"});
  EXPECT_EQ(eval("log.join('|')"), "dragstart|drop payload");
  // As a line of a batch, onto a point of the zone.
  RunOptions opts;
  opts.input = "drag --selector #src --to-selector #zone --to-position 5,70\nevaluate --js \"log.join('|')\"\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "dragstart|drop payload|dragstart|drop payload\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// --to-position counts from inside the target's border, as click's
// --position does: the page's offsetX and offsetY are the point given,
// and a point past the padding box (though inside the border box) fails.
TEST_F(Drag, ToPositionInsideTheBorder) {
  quiet({"drag", "--selector", "#src", "--to-selector", "#framed", "--to-position", "5,7"});
  EXPECT_EQ(eval("log.join('|')"), "dragstart|drop at 5,7");
  fails({"drag", "--selector", "#src", "--to-selector", "#framed", "--to-position", "105,7"},
        "brovik: drag: cdp drag: posicion 105,7 fuera del elemento (100x60)\n");
  EXPECT_EQ(eval("log.filter(l => l.startsWith('drop')).length"), "1");
}

// A target that does not take the drop fails the drag.
TEST_F(Drag, NoDropIsAFailure) {
  fails({"drag", "--selector", "#src", "--to-selector", "#nozone"},
        "brovik: drag: cdp drag: no hubo drop en \"#nozone\": la pagina no acepto el arrastre\n");
  EXPECT_EQ(eval("log.join('|')"), "dragstart");
}

// A slider follows the pointer held down: its value is where it was let
// go.
TEST_F(Drag, PointerDrivenSlider) {
  quiet({"drag", "--selector", "#knob", "--to-selector", "#track", "--to-position", "160,10"});
  EXPECT_EQ(eval("value + ' ' + log.join('|')"), "150 released 150");
  quiet({"drag", "--selector", "#knob", "--to-selector", "#track", "--to-position", "30,10"});
  EXPECT_EQ(eval("value"), "20");
}

// Source and target are checked as actions check their element; the
// button held comes up again.
TEST_F(Drag, Failures) {
  fails({"drag", "--selector", "#nope", "--to-selector", "#zone", "--timeout", "0"},
        "brovik: drag: cdp drag: elemento \"#nope\" no encontrado en el DOM\n");
  fails({"drag", "--selector", "#src", "--to-selector", "#under", "--timeout", "0"},
        "brovik: drag: cdp drag: elemento \"#under\" cubierto por <div id=\"cover\">\n");
  fails({"drag", "--selector", "#knob", "--to-selector", "#track", "--to-position", "400,10"},
        "brovik: drag: cdp drag: posicion 400,10 fuera del elemento (300x20)\n");
  EXPECT_EQ(eval("log.filter(l => l.startsWith('drop')).length"), "0");
  // Before connecting.
  fails({"drag", "--to-selector", "#zone"}, "brovik: --selector obligatorio\n");
  fails({"drag", "--selector", "#src"}, "brovik: --to-selector obligatorio\n");
  fails({"drag", "--selector", "#src", "--to-selector", "#zone", "--to-ref", "e1-abcd"},
        "brovik: --to-selector y --to-ref no se combinan\n", 2);
  fails({"drag", "--selector", "#src", "--to-selector", "#zone", "--to-position", "x"},
        "brovik: drag: --to-position debe ser X,Y (no \"x\")\n", 2);
}

}  // namespace
}  // namespace brovik::e2e
