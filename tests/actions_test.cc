// An action acts on its element or fails: click, hover, select and the
// element screenshot against pages that hide, cover, disable, move or
// scroll their elements, put them in shadow roots, or break the globals
// scripts rely on. What reached the page is read back with evaluate.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Actions : public BrowserTest {
 protected:
  void open(const std::string& page) {
    ASSERT_EQ(run({"navigate", "--url", server.url(page)}).status, 0) << page;
  }
  // Runs a command that must fail with this message.
  static void fails(const std::vector<std::string>& args, const std::string& err) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, "") << args[0] << " " << args[2];
    EXPECT_EQ(r.err, err) << args[0] << " " << args[2];
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[2];
  }
  // The fixtures, and for settle.html an answer 300 ms late and one that
  // does not come within a test.
  HttpServer server{[](const HttpRequest& req) {
    if (req.path != "/settle/late" && req.path != "/settle/never") return serveFixture(req);
    HttpResponse r;
    r.contentType = "text/plain";
    r.body = "tarde";
    r.delayMs = req.path == "/settle/late" ? 300 : 600000;
    return r;
  }};
};

// A button 2000 pixels wide in a 200 pixel scrolling box is pressed in
// the part of it the box shows, inside the window, and on itself.
TEST_F(Actions, ClickInsideAScrollBoxPressesItsVisiblePart) {
  open("/actionable.html");
  quiet({"click", "--selector", "#wide"});
  std::string log = eval("log.join('|')");
  ASSERT_TRUE(log.starts_with("down wide ")) << log;
  EXPECT_TRUE(log.ends_with("|click wide")) << log;
  int x = std::atoi(log.substr(std::string("down wide ").size()).c_str());
  EXPECT_LE(x, std::atoi(eval("box.clientWidth").c_str())) << log;
}

// What cannot be clicked is refused, checked once, and nothing reaches the
// page; what can (transparent, or a box through its children) is clicked.
TEST_F(Actions, ClickOnlyWhatCanBeClicked) {
  open("/actionable.html");
  const std::string prefix = "brovik: click: cdp click: elemento \"";
  struct Case {
    std::string selector, why;
  } refused[] = {
      {"#hidden", "no visible"},         {"#collapsed", "no visible"},     {"#clipped", "no visible"},
      {"#disabled", "deshabilitado"},    {"#text-off", "deshabilitado"},   {"#select-off", "deshabilitado"},
      {"#area-off", "deshabilitado"},    {"#in-fieldset", "deshabilitado"}, {"#label", "deshabilitado"},
  };
  for (const auto& c : refused) {
    fails({"click", "--selector", c.selector, "--timeout", "0"}, prefix + c.selector + "\" " + c.why + "\n");
  }
  EXPECT_EQ(eval("log.length"), "0");

  quiet({"click", "--selector", "#ghost"});
  quiet({"click", "--selector", "#contents"});
  EXPECT_EQ(eval("log.filter(e => e.startsWith('click')).join('|')"), "click ghost|click inner");
  // Hovering a disabled control is fine; choosing in a disabled select is
  // not.
  quiet({"hover", "--selector", "#disabled"});
  fails({"select", "--selector", "#select-off", "--value", "a", "--timeout", "0"},
        "brovik: select: cdp select: elemento \"#select-off\" deshabilitado\n");
}

// An overlay that goes away is waited for; one that stays is named.
TEST_F(Actions, ClickWaitsForWhatCoversTheElementAndNamesWhatStays) {
  open("/actionable.html");
  ASSERT_EQ(eval("cover(0)"), "undefined");
  fails({"click", "--selector", "#covered", "--timeout", "1"},
        "brovik: click: cdp click: elemento \"#covered\" cubierto por <div id=\"veil\" class=\"overlay\">\n");
  fails({"hover", "--selector", "#covered", "--timeout", "0"},
        "brovik: hover: cdp hover: elemento \"#covered\" cubierto por <div id=\"veil\" class=\"overlay\">\n");
  EXPECT_EQ(eval("log.join('|')"), "");

  ASSERT_EQ(eval("veil.remove(); cover(1000)"), "undefined");
  quiet({"click", "--selector", "#covered"});
  std::string log = eval("log.join('|')");
  EXPECT_TRUE(log.starts_with("down covered ")) << log;
  EXPECT_TRUE(log.ends_with("|click covered")) << log;
}

// A sliding button is clicked where it stops; one that never stops is not.
TEST_F(Actions, ClickWaitsForAMovingElementToStop) {
  open("/moving.html");
  quiet({"click", "--selector", "#settling"});
  EXPECT_EQ(eval("log.join('|')"), "settling 450");
  fails({"click", "--selector", "#restless", "--timeout", "1"},
        "brovik: click: cdp click: elemento \"#restless\" en movimiento\n");
  // Moved by a script at every frame, with no animation to show it: the
  // two measurements tell.
  fails({"click", "--selector", "#driven", "--timeout", "1"},
        "brovik: click: cdp click: elemento \"#driven\" en movimiento\n");
  fails({"hover", "--selector", "#driven", "--timeout", "0"},
        "brovik: hover: cdp hover: elemento \"#driven\" en movimiento\n");
  // An animation of colours and shadows for ever does not move the box.
  quiet({"click", "--selector", "#pulsing"});
  // A transition the pointer's arrival starts does not keep the click
  // away: the grown button is pressed in the middle of its part inside
  // the window (it grew 10 pixels past the left edge), or the still one
  // in its middle when the press came before the pointer's move reached
  // the page.
  quiet({"click", "--selector", "#grows"});
  std::string log = eval("log.join('|')");
  EXPECT_TRUE(log == "settling 450|pulsing 50|grows 55" || log == "settling 450|pulsing 50|grows 50") << log;
}

// A button that crosses the page for 300 ms after each click: ten clicks
// in a row each land where it rests, none while its transition runs (the
// page notes the button's place at each click, a star when a transition
// still ran on it), though a transition just begun has not moved the box
// yet.
TEST_F(Actions, BackToBackClicksWaitForTheTransitionEachClickStarts) {
  open("/jumpy.html");
  for (int i = 0; i < 10; i++) quiet({"click", "--selector", "#jumpy"});
  EXPECT_EQ(eval("landed.join('|')"), "0|300|0|300|0|300|0|300|0|300");
}

// Nothing there: the wait runs to its end (0 checks once), then today's
// message.
TEST_F(Actions, AMissingElementIsWaitedFor) {
  open("/actionable.html");
  RunResult r = run({"click", "--selector", "#late", "--timeout", "1"});
  EXPECT_EQ(r.err, "brovik: click: cdp click: elemento \"#late\" no encontrado en el DOM\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(r.seconds, 1.0);
  // One that appears meanwhile is clicked.
  ASSERT_EQ(eval("setTimeout(() => { const b = document.createElement('button'); b.id = 'late'; "
                 "document.body.prepend(b); }, 500); 0"),
            "0");
  quiet({"click", "--selector", "#late"});
  EXPECT_EQ(eval("log.filter(e => e.startsWith('click')).join('|')"), "click late");
}

// A page that breaks Event, querySelector, JSON, Array.prototype and the
// measuring functions changes nothing for brovik's own scripts.
TEST_F(Actions, PageScriptsDoNotReachBroviksOwn) {
  open("/hostile.html");
  quiet({"click", "--selector", "#go"});
  quiet({"hover", "--selector", "#go"});
  quiet({"select", "--selector", "#s", "--value", "b"});
  quiet({"click-text", "--text", "ir ahora"});
  quiet({"wait-element", "--selector", "#note", "--timeout", "1"});
  RunResult found = run({"find-by-text", "--text", "texto visible"});
  EXPECT_EQ(found.out, "#note\n");
  EXPECT_EQ(found.status, 0) << found.err;
  TempDir dir;
  RunResult shot = run({"screenshot", "--out", dir.file("go.png"), "--selector", "#go"});
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_EQ(eval("window.clicked + ' ' + window.changes + ' ' + document.getElementById('s').value"), "2 b b");
  // evaluate alone runs in the page's own world, breakage included.
  EXPECT_EQ(eval("typeof Event + ' ' + JSON.stringify({})"), "object roto");
}

// A selector that matches nothing in the document is looked for in the
// open shadow roots, three levels deep; the document comes first.
TEST_F(Actions, SelectorsReachIntoOpenShadowRoots) {
  open("/shadow.html");
  quiet({"wait-element", "--selector", "#deep", "--timeout", "1"});
  quiet({"click", "--selector", "#deep"});
  quiet({"hover", "--selector", "#deep"});
  quiet({"click", "--selector", ".same"});
  EXPECT_EQ(eval("hits.join('|')"), "Profundo boton|light");
  EXPECT_EQ(eval("clicked.join('|')"), "Profundo boton");
  fails({"click", "--selector", "#nowhere", "--timeout", "0"},
        "brovik: click: cdp click: elemento \"#nowhere\" no encontrado en el DOM\n");
}

// A control that ignores the pointer is told as such, not as covered by
// what the pointer reaches through it; disabled where the page marks it.
TEST_F(Actions, AnElementWithoutPointerEventsIsNotCalledCovered) {
  open("/pointer-none.html");
  quiet({"click", "--selector", "#first"});
  const std::string none = "(pointer-events: none)\n";
  fails({"click", "--selector", "#off", "--timeout", "0"},
        "brovik: click: cdp click: elemento \"#off\" deshabilitado " + none);
  fails({"click", "--selector", "#ghost", "--timeout", "0"},
        "brovik: click: cdp click: elemento \"#ghost\" no recibe eventos del puntero " + none);
  fails({"hover", "--selector", "#ghost", "--timeout", "0"},
        "brovik: hover: cdp hover: elemento \"#ghost\" no recibe eventos del puntero " + none);
  EXPECT_EQ(eval("log.join('|')"), "first");
}

// --position counts from inside the border, is scrolled into the window
// and is checked as the middle is: covered, clipped or outside the window
// fails and presses nothing.
TEST_F(Actions, ClickAtAPositionReachesThatPointOrFails) {
  open("/position.html");
  quiet({"click", "--selector", "#framed", "--position", "0,0"});
  quiet({"click", "--selector", "#framed", "--position", "200,100"});
  quiet({"click", "--selector", "#half", "--position", "50,50"});
  EXPECT_EQ(eval("log.splice(0).join('|')"), "framed 0,0|framed 200,100|half 50,50");
  // A point below the window's foot is brought into it first.
  quiet({"click", "--selector", "#long", "--position", "10,2500"});
  EXPECT_EQ(eval("log.splice(0).map(e => e.replace(/\\.\\d+/g, '')).join('|') + ' ' + (scrollY > 1000)"),
            "long 10,2500 true");

  const std::string p = "brovik: click: cdp click: ";
  fails({"click", "--selector", "#framed", "--position", "201,0", "--timeout", "0"},
        p + "posicion 201,0 fuera del elemento (200x100)\n");
  fails({"click", "--selector", "#half", "--position", "150,50", "--timeout", "0"},
        p + "elemento \"#half\" cubierto por <div id=\"cover\">\n");
  fails({"click", "--selector", "#clipped", "--position", "10,150", "--timeout", "0"},
        p + "elemento \"#clipped\" no visible en la posicion 10,150\n");
  fails({"click", "--selector", "#offside", "--position", "10,10", "--timeout", "0"},
        p + "elemento \"#offside\" no visible en la posicion 10,10\n");
  EXPECT_EQ(eval("log.join('|')"), "");
}

// Under a fixed header that covers the middle of the window, the element
// is clicked at another place a scroll puts it; when something covers it
// at every place, the click fails naming it.
TEST_F(Actions, AnElementUnderAFixedHeaderIsScrolledWhereItShows) {
  open("/sticky.html");
  quiet({"click", "--selector", "#go"});
  quiet({"hover", "--selector", "#go"});
  EXPECT_EQ(eval("log.join('|')"), "go");
  ASSERT_EQ(eval("veil.style.display = 'block'"), "block");
  fails({"click", "--selector", "#go", "--timeout", "0"},
        "brovik: click: cdp click: elemento \"#go\" cubierto por <div id=\"veil\">\n");
  EXPECT_EQ(eval("log.join('|')"), "go");
}

// An element with display:contents whose only child is text is reached
// through its text's box: clicked, found by its text, scrolled to.
TEST_F(Actions, ADisplayContentsElementIsMeasuredByItsText) {
  open("/contents.html");
  quiet({"click", "--selector", "#dc"});
  EXPECT_EQ(eval("log.splice(0).join('|') + ' ' + (scrollY > 1000)"), "dc true");
  quiet({"scroll", "--to", "top"});
  quiet({"click-text", "--text", "Texto del boton"});
  EXPECT_EQ(eval("log.splice(0).join('|')"), "dc");
  quiet({"scroll", "--to", "top"});
  quiet({"scroll", "--selector", "#dc"});
  EXPECT_EQ(eval("const r = document.createRange(); r.selectNodeContents(dc); const b = r.getBoundingClientRect();"
                 "b.top >= 0 && b.bottom <= innerHeight && scrollY > 1000"),
            "true");
}

// After an action the page is given the time to draw its effect: an item
// added at the next frame and marked a task later is there for the next
// line of a batch, and so is the page a clicked link goes to.
TEST_F(Actions, TheNextLineSeesWhatTheActionSetOff) {
  open("/settle.html");
  RunOptions opts;
  opts.input = "click --selector '#add'\nevaluate --js items.innerHTML\nclick --selector '#next'\n"
               "evaluate --js document.title\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "<li class=\"done\">nuevo</li>\nbrovik fixture\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The requests a click starts are waited for: the item drawn from an
// answer that comes 300 ms later is there for the next line; settings
// that hold the Network domain on (an extra header) keep it on after
// the wait, so the next request carries the header too; a request that
// does not end is given up at the limit, and the click still succeeds.
TEST_F(Actions, TheNextLineSeesWhatTheActionsRequestsBrought) {
  open("/settle.html");
  RunOptions opts;
  // A limit well past the answer's delay, so that a busy machine does not
  // end the wait before it.
  opts.input = "click --selector '#fetch' --settle-ms 5000\nevaluate --js items.textContent\n"
               "click --selector '#fetch' --settle-ms 5000\nevaluate --js items.textContent\n"
               "click --selector '#never' --settle-ms 300\n"
               "evaluate --js items.children.length\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText(), "--header", "X-Brovik: settle"}, opts);
  EXPECT_EQ(r.out, "tarde\ntardetarde\n2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  int late = 0;
  for (const HttpRequest& q : server.requests()) {
    if (q.path != "/settle/late") continue;
    ++late;
    EXPECT_EQ(q.header("X-Brovik"), "settle");
  }
  EXPECT_EQ(late, 2);
}

}  // namespace
}  // namespace brovik::e2e
