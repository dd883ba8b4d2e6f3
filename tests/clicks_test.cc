// click's buttons, counts, positions and modifiers, and scroll: what the
// page's handlers saw and where it scrolled are read back.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Clicks : public BrowserTest {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no check runs against a page that
  // failed to load.
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/clicks.html")}).status, 0); }
  // The pad's events since the last call.
  static std::string log() { return eval("log.splice(0).join('|')"); }
  // Built with the fixture, before SetUp asks it for the URL, and alive until the test is over.
  HttpServer server{serveFixture};
};

TEST_F(Clicks, ButtonsCountsPositionsAndModifiers) {
  quiet({"click", "--selector", "#pad", "--count", "2"});
  // The number after d climbs with each press, d1 then d2, and dblclick comes only after the
  // second click. With no --position the click lands at 100,50, the middle of the 200x100 pad.
  EXPECT_EQ(log(), "mousedown b0 d1 100,50|mouseup b0 d1 100,50|click b0 d1 100,50|mousedown b0 d2 100,50|"
                   "mouseup b0 d2 100,50|click b0 d2 100,50|dblclick b0 d2 100,50");
  quiet({"click", "--selector", "#pad", "--position", "10,20", "--modifiers", "Control+Shift"});
  EXPECT_EQ(log(), "mousedown b0 d1 ctrl+shift 10,20|mouseup b0 d1 ctrl+shift 10,20|click b0 d1 ctrl+shift 10,20");
  // No key stays held after the click.
  quiet({"click", "--selector", "#pad"});
  EXPECT_EQ(log(), "mousedown b0 d1 100,50|mouseup b0 d1 100,50|click b0 d1 100,50");

  quiet({"click", "--selector", "#pad", "--button", "right"});
  // contextmenu is counted apart because platforms differ on whether it fires at press or at
  // release, so its place among the other events can't be relied on.
  EXPECT_EQ(eval("log.filter(e => !e.startsWith('contextmenu')).join('|') + ' ' + "
                 "log.filter(e => e.startsWith('contextmenu')).length"),
            "mousedown b2 d1 100,50|mouseup b2 d1 100,50|auxclick b2 d1 100,50 1");
  // The filters above copy entries without removing them, so the log must be emptied before the
  // middle click.
  log();
  quiet({"click", "--selector", "#pad", "--button", "middle"});
  EXPECT_EQ(log(), "mousedown b1 d1 100,50|mouseup b1 d1 100,50|auxclick b1 d1 100,50");

  // x is 250 on a pad 200 wide, so the click is refused although y fits; the empty log shows that
  // no event reached the pad.
  RunResult r = run({"click", "--selector", "#pad", "--position", "250,10"});
  EXPECT_EQ(r.err, "brovik: click: cdp click: posicion 250,10 fuera del elemento (200x100)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), "");
}

TEST_F(Clicks, ScrollTheWindowAnElementIntoViewOrItsOwnBox) {
  quiet({"scroll", "--selector", "#far"});
  // scrollY > 3000 proves the window really moved, rather than the element having been in view
  // already.
  EXPECT_EQ(eval("const r = far.getBoundingClientRect(); r.top >= 0 && r.bottom <= innerHeight && scrollY > 3000"),
            "true");
  quiet({"scroll", "--to", "top"});
  EXPECT_EQ(eval("scrollY"), "0");
  quiet({"scroll", "--by", "0,500"});
  EXPECT_EQ(eval("scrollY"), "500");
  quiet({"scroll", "--to", "bottom"});
  EXPECT_EQ(eval("scrollY === document.documentElement.scrollHeight - innerHeight"), "true");
  // Back to 0, so that the scrollY of 0 read next shows that scrolling the box left the window
  // alone.
  quiet({"scroll", "--to", "top"});

  quiet({"scroll", "--selector", "#box", "--by", "0,300"});
  EXPECT_EQ(eval("box.scrollTop + ' ' + scrollY"), "300 0");
  quiet({"scroll", "--selector", "#box", "--to", "bottom"});
  EXPECT_EQ(eval("box.scrollTop === box.scrollHeight - box.clientHeight"), "true");

  RunResult r = run({"scroll", "--selector", "#nada", "--timeout", "0"});
  EXPECT_EQ(r.err, "brovik: scroll: cdp scroll: elemento \"#nada\" no encontrado en el DOM\n");
  EXPECT_EQ(r.status, 1);
}

// A scroll that leaves the position where it was although there was room
// fails; at the end of its range there is nothing to do; numbers past any
// page's size are a usage error naming the flag.
TEST_F(Clicks, ScrollThatDoesNotMove) {
  quiet({"scroll", "--to", "top"});
  quiet({"scroll", "--by", "0,-100"});
  quiet({"scroll", "--by", "0,33554432"});
  EXPECT_EQ(eval("scrollY > 0 && scrollY === document.documentElement.scrollHeight - innerHeight"), "true");
  quiet({"scroll", "--by", "0,100"});
  quiet({"scroll", "--to", "bottom"});

  // A page that snaps back to its top has room but does not move.
  const std::string farthest = eval("document.documentElement.scrollHeight - innerHeight");
  ASSERT_EQ(eval("document.documentElement.style.scrollSnapType = 'y mandatory';"
                 "pad.style.scrollSnapAlign = 'start'; scrollTo(0, 0); scrollY"),
            "60");
  RunResult r = run({"scroll", "--by", "0,10"});
  EXPECT_EQ(r.err, "brovik: scroll: cdp scroll: la ventana no se desplazo (sigue en 0,60; llega hasta 0," + farthest + ")\n");
  EXPECT_EQ(r.status, 1);
  // A box that is no scrolling box has no room: nothing to do.
  ASSERT_EQ(eval("box.style.overflow = 'clip'; box.scrollTop"), "0");
  RunResult b = run({"scroll", "--selector", "#box", "--to", "bottom"});
  EXPECT_EQ(b.status, 0) << b.err;

  for (const char* by : {"0,1e300", "-4e7,0", "33554433,1"}) {
    RunResult u = run({"scroll", "--by", by});
    EXPECT_EQ(u.err, std::string("brovik: scroll: --by: cada numero debe estar entre -33554432 y 33554432 (no \"") +
                         by + "\")\n");
    EXPECT_EQ(u.status, 2);
  }
}

// click's new flags and scroll run as lines of a batch.
TEST_F(Clicks, InABatch) {
  RunOptions opts;
  opts.input = "click --selector '#pad' --count 2\nscroll --by 0,200\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The log isn't drained here, only counted: two presses give one dblclick.
  EXPECT_EQ(eval("log.filter(e => e.startsWith('dblclick')).length + ' ' + scrollY"), "1 200");
}

// A tab in the background draws no frames, and the browser held the
// pointer's events for one for seconds: click, hover and check bring the
// tab to the front and act there.
TEST_F(Clicks, ATabInTheBackgroundIsBroughtToTheFront) {
  RunResult tabs = run({"list-tabs", "--format", "text", "--type", "page"});
  ASSERT_EQ(tabs.status, 0);
  const std::string here = tabs.out.substr(0, tabs.out.find('\t'));
  RunResult other = run({"new-tab", "--url", "about:blank"});
  ASSERT_EQ(other.status, 0) << other.err;
  const std::string front = other.out.substr(3, other.out.find(' ') - 3);  // id=... url=... ws=...
  struct Closer {
    std::string id;
    ~Closer() {
      run({"close-tab", "--id", id});
      // Only this test's page is left for the next test.
      for (int i = 0; i < 100 && run({"list-tabs", "--format", "text", "--type", "page"}).out.find(id) !=
                                     std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  } closer{front};
  auto visibility = [&] {
    RunResult r = run({"evaluate", "--target", here, "--js", "document.visibilityState"});
    return r.out;
  };
  const std::vector<std::vector<std::string>> actions = {
      {"click", "--selector", "#pad"},
      {"hover", "--selector", "#pad"},
      {"click", "--selector", "#pad", "--position", "5,5", "--timeout", "0"},
  };
  for (auto args : actions) {
    ASSERT_EQ(run({"activate-tab", "--id", front}).status, 0);
    EXPECT_EQ(visibility(), "hidden\n");
    args.insert(args.end(), {"--target", here});
    RunResult r = run(args);
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(visibility(), "visible\n") << args[0];
  }
  RunResult r = run({"evaluate", "--target", here, "--js", "log.filter(e => e.startsWith('click')).join('|')"});
  EXPECT_EQ(r.out, "click b0 d1 100,50|click b0 d1 5,5\n");
}

}  // namespace
}  // namespace brovik::e2e
