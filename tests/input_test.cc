// click, type, press, hover and select against a real headless Chromium;
// the fixture pages record what reaches them, read back with evaluate.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Input : public BrowserTest {
 protected:
  void open(const std::string& page) {
    ASSERT_EQ(run({"navigate", "--url", server.url(page)}).status, 0) << page;
  }
  HttpServer server{serveFixture};
};

TEST_F(Input, ClickPressesAndReleasesAtTheCentre) {
  open("/input-click.html");
  // The box spans 10.5..110.5 by 30.25..71.25; the selector carries a
  // double quote and a backslash into the page's script.
  quiet({"click", "--selector", "#target[data-k='q\"\\\\']"});
  EXPECT_EQ(eval("events.join('|')"), "pointerdown target 60.5,50.75|pointerup target 60.5,50.75|click target");
}

// The element is scrolled to the middle of the view first and clicked
// where it is then: one below the middle of the first screen, and one far
// below the fold, on a page that scrolls smoothly.
TEST_F(Input, ClickHitsTheElementNamedWhereverItIs) {
  open("/click-buttons.html");
  ASSERT_EQ(eval("scrollY"), "0");
  quiet({"click", "--selector", "#b15"});
  EXPECT_EQ(eval("clickedIds()"), "b15");
  EXPECT_NE(eval("scrollY"), "0");
  quiet({"click", "--selector", "#b60"});
  EXPECT_EQ(eval("clickedIds()"), "b15 b60");
  // The pointer moved onto the button before pressing it.
  EXPECT_EQ(eval("events.filter(e => e.endsWith(' b60')).join('|')"),
            "mousemove b60|mousedown b60|mouseup b60|click b60");
}

TEST_F(Input, ClickAtTheCentreAfterTheScroll) {
  open("/input-scroll.html");
  quiet({"click", "--selector", "#far"});
  std::string centre = eval("far.getBoundingClientRect().top + 10");
  EXPECT_EQ(eval("events.join('|')"),
            "pointerdown far 100," + centre + "|pointerup far 100," + centre + "|click far");
  std::string offset = eval("Math.abs(far.getBoundingClientRect().top + 10 - innerHeight / 2)");
  EXPECT_LE(std::atof(offset.c_str()), 1.0) << offset;
}

// A link wrapped over two lines is hit on its own first line, not in the
// middle of its bounding box between the lines.
TEST_F(Input, ClickOnAWrappedLink) {
  open("/click-wrap.html");
  ASSERT_EQ(eval("link.getClientRects().length"), "2");
  ASSERT_EQ(eval("(r => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).id)"
                 "(link.getBoundingClientRect())"),
            "para");
  quiet({"click", "--selector", "#link"});
  EXPECT_EQ(eval("hits.join('|')"), "link");
}

TEST_F(Input, ClickFailures) {
  open("/input-click.html");
  struct Case {
    std::string selector, err;
  } cases[] = {
      {"#nope", "brovik: click: cdp click: elemento \"#nope\" no encontrado en el DOM\n"},
      {"div >> \"x\"", "brovik: click: cdp click: obtener coordenadas de \"div >> \\\"x\\\"\": "
                      "cdp evaluate: excepcion JS: Uncaught SyntaxError: Failed to execute 'querySelector' on "
                      "'Document': 'div >> \"x\"' is not a valid selector.\n"},
      // Nothing of these is on screen to click.
      {"#hidden", "brovik: click: cdp click: elemento \"#hidden\" no visible\n"},
      {"#flat", "brovik: click: cdp click: elemento \"#flat\" no visible\n"},
      {"#empty", "brovik: click: cdp click: elemento \"#empty\" no visible\n"},
      {"#opt", "brovik: click: cdp click: elemento \"#opt\" no visible\n"},
      {"#code", "brovik: click: cdp click: elemento \"#code\" no visible\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"click", "--selector", c.selector, "--timeout", "0"});
    EXPECT_EQ(r.out, "") << c.selector;
    EXPECT_EQ(r.err, c.err) << c.selector;
    EXPECT_EQ(r.status, 1) << c.selector;
  }
  // None reached the page.
  EXPECT_EQ(eval("events.length"), "0");
}

TEST_F(Input, TypeSendsEachCharacterToTheFocusedElement) {
  open("/input-type.html");
  ASSERT_EQ(eval("document.getElementById('line').focus()"), "undefined");
  quiet({"type", "--text", "Ab1 z"});
  quiet({"type", "--text", "h\xc3\xa9"});
  quiet({"type", "--text", "\xff"});
  EXPECT_EQ(eval("document.getElementById('line').value"), "Ab1 zh\xc3\xa9\xef\xbf\xbd");
  // One key press per character: hé arrives as two keys, the lone byte as
  // the replacement character.
  EXPECT_EQ(eval("JSON.stringify(keys)"), "[\"A\",\"b\",\"1\",\" \",\"z\",\"h\",\"\xc3\xa9\",\"\xef\xbf\xbd\"]");

  // A line break is the Enter key: the textarea gets its two lines.
  ASSERT_EQ(eval("keys = []; document.getElementById('area').focus()"), "undefined");
  quiet({"type", "--text", "x\ny"});
  EXPECT_EQ(eval("JSON.stringify(keys)"), "[\"x\",\"Enter\",\"y\"]");
  EXPECT_EQ(eval("document.getElementById('area').value"), "x\ny");
}

TEST_F(Input, TypeSendsTheKeysOfAKeyboard) {
  open("/input-type.html");
  ASSERT_EQ(eval("document.getElementById('area').focus()"), "undefined");
  quiet({"type", "--text", "aZ1!;\" /\r\nb\xc3\xa9"});
  EXPECT_EQ(eval("codes.join(' ')"),
            "KeyA:65 KeyZ:90 Digit1:49 Digit1:49 Semicolon:186 Quote:222 Space:32 Slash:191 Enter:13 KeyB:66 :0");
  EXPECT_EQ(eval("document.getElementById('area').value"), "aZ1!;\" /\nb\xc3\xa9");

  // Enter in a form's field submits the form.
  ASSERT_EQ(eval("document.getElementById('query').focus()"), "undefined");
  quiet({"type", "--text", "hola\n"});
  EXPECT_EQ(eval("JSON.stringify(submitted)"), "[\"hola\"]");
}

// Each named key reaches the page as a keyboard's would.
TEST_F(Input, PressEachNamedKey) {
  open("/press.html");
  ASSERT_EQ(eval("pad.focus()"), "undefined");
  struct Case {
    std::string key, seen;  // the keydown and keyup the page records
  } cases[] = {
      {"Enter", "Enter Enter:13"},      {"Tab", "Tab Tab:9"},
      {"Escape", "Escape Escape:27"},   {"Backspace", "Backspace Backspace:8"},
      {"Delete", "Delete Delete:46"},   {"Space", "  Space:32"},
      {"ArrowUp", "ArrowUp ArrowUp:38"}, {"ArrowDown", "ArrowDown ArrowDown:40"},
      {"ArrowLeft", "ArrowLeft ArrowLeft:37"}, {"ArrowRight", "ArrowRight ArrowRight:39"},
      {"Home", "Home Home:36"},         {"End", "End End:35"},
      {"PageUp", "PageUp PageUp:33"},   {"PageDown", "PageDown PageDown:34"},
      {"Insert", "Insert Insert:45"},   {"F1", "F1 F1:112"},
      {"F2", "F2 F2:113"},              {"F3", "F3 F3:114"},
      {"F4", "F4 F4:115"},              {"F5", "F5 F5:116"},
      {"F6", "F6 F6:117"},              {"F7", "F7 F7:118"},
      {"F8", "F8 F8:119"},              {"F9", "F9 F9:120"},
      {"F10", "F10 F10:121"},           {"F11", "F11 F11:122"},
      {"F12", "F12 F12:123"},           {"q", "q KeyQ:81"},
      {"7", "7 Digit7:55"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(eval("pad.focus(); log = []; 0"), "0");
    quiet({"press", "--key", c.key});
    EXPECT_EQ(eval("log.join('|')"), "down " + c.seen + " -|up " + c.seen + " -") << c.key;
  }
}

// Modifiers go down in order, are held during the key and come up in
// reverse; each one shows in the page's event flags.
TEST_F(Input, PressWithModifiers) {
  open("/press.html");
  struct Case {
    std::string key, seen;
  } cases[] = {
      {"Control+k", "down Control ControlLeft:17 C|down k KeyK:75 C|up k KeyK:75 C|up Control ControlLeft:17 -"},
      {"Shift+k", "down Shift ShiftLeft:16 S|down K KeyK:75 S|up K KeyK:75 S|up Shift ShiftLeft:16 -"},
      {"Alt+ArrowLeft",
       "down Alt AltLeft:18 A|down ArrowLeft ArrowLeft:37 A|up ArrowLeft ArrowLeft:37 A|up Alt AltLeft:18 -"},
      {"Meta+F2", "down Meta MetaLeft:91 M|down F2 F2:113 M|up F2 F2:113 M|up Meta MetaLeft:91 -"},
      // A modifier alone is held in its own keydown.
      {"Shift", "down Shift ShiftLeft:16 S|up Shift ShiftLeft:16 -"},
      {"Control+Shift+Home",
       "down Control ControlLeft:17 C|down Shift ShiftLeft:16 CS|down Home Home:36 CS|up Home Home:36 CS|"
       "up Shift ShiftLeft:16 C|up Control ControlLeft:17 -"},
  };
  ASSERT_EQ(eval("block = true; 0"), "0");
  for (const auto& c : cases) {
    ASSERT_EQ(eval("pad.focus(); log = []; 0"), "0");
    quiet({"press", "--key", c.key});
    EXPECT_EQ(eval("log.join('|')"), c.seen) << c.key;
  }
}

// What a user expects of the keys happens: Enter submits the form, Tab
// moves the focus, Control+a then Backspace empties a field, Shift+a
// types a capital.
TEST_F(Input, PressDoesWhatTheKeysDo) {
  open("/press.html");
  ASSERT_EQ(eval("query.value = 'hola'; query.focus()"), "undefined");
  quiet({"press", "--key", "Enter"});
  EXPECT_EQ(eval("JSON.stringify(submitted)"), "[\"hola\"]");

  ASSERT_EQ(eval("a.focus()"), "undefined");
  quiet({"press", "--key", "Tab"});
  EXPECT_EQ(eval("document.activeElement.id"), "b");
  quiet({"press", "--key", "Shift+Tab"});
  EXPECT_EQ(eval("document.activeElement.id"), "a");

  ASSERT_EQ(eval("a.value = 'borrame'; a.focus()"), "undefined");
  quiet({"press", "--key", "Control+a"});
  quiet({"press", "--key", "Backspace"});
  EXPECT_EQ(eval("JSON.stringify(a.value)"), "\"\"");

  quiet({"press", "--key", "Shift+a"});
  quiet({"press", "--key", "b"});
  quiet({"press", "--key", "Shift+1"});
  EXPECT_EQ(eval("a.value"), "Ab!");
}

TEST_F(Input, HoverMovesThePointerOntoTheElement) {
  open("/hover.html");
  const std::string red = "rgb(200, 0, 0)", green = "rgb(0, 128, 0)";
  ASSERT_EQ(eval("getComputedStyle(box).backgroundColor"), red);
  quiet({"hover", "--selector", "#box"});
  EXPECT_EQ(eval("getComputedStyle(box).backgroundColor"), green);
  EXPECT_EQ(eval("events.join('|')"), "mouseover box|mouseenter box|mousemove box");

  // One far below the fold is scrolled into view first; the pointer leaves
  // the first box. Nothing is pressed.
  quiet({"hover", "--selector", "#far"});
  EXPECT_NE(eval("scrollY"), "0");
  EXPECT_EQ(eval("getComputedStyle(far).backgroundColor"), green);
  EXPECT_EQ(eval("getComputedStyle(box).backgroundColor"), red);
  EXPECT_EQ(eval("events.join('|')"),
            "mouseover box|mouseenter box|mousemove box|mouseover far|mouseenter far|mousemove far");

  RunResult r = run({"hover", "--selector", "#nope"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: hover: cdp hover: elemento \"#nope\" no encontrado en el DOM\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Input, SelectChoosesAnOptionByValue) {
  open("/select.html");
  quiet({"select", "--selector", "#s", "--value", "b"});
  EXPECT_EQ(eval("s.value + ' ' + s.selectedIndex"), "b 2");
  EXPECT_EQ(eval("events.join('|')"), "input s=b|change s=b");
  // Choosing what is already chosen changes nothing, as for a user.
  quiet({"select", "--selector", "#s", "--value", "b"});
  EXPECT_EQ(eval("events.join('|')"), "input s=b|change s=b");
  // An empty value is a value like any other.
  quiet({"select", "--selector", "#s", "--value", ""});
  EXPECT_EQ(eval("s.selectedIndex + ' ' + events.join('|')"), "0 input s=b|change s=b|input s=|change s=");

  struct Case {
    std::string selector, value, err;
  } cases[] = {
      {"#nope", "a", "cdp select: elemento \"#nope\" no encontrado en el DOM"},
      {"#plain", "a", "cdp select: elemento \"#plain\" no es un select (es <div>)"},
      {"#s", "c", "cdp select: el select \"#s\" no tiene opcion con valor \"c\""},
      {"#s", "A", "cdp select: el select \"#s\" no tiene opcion con valor \"A\""},
      {"#s", "x", "cdp select: la opcion con valor \"x\" de \"#s\" esta deshabilitada"},
      {"#off", "b", "cdp select: elemento \"#off\" deshabilitado"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"select", "--selector", c.selector, "--value", c.value, "--timeout", "0"});
    EXPECT_EQ(r.out, "") << c.selector << " " << c.value;
    EXPECT_EQ(r.err, "brovik: select: " + c.err + "\n") << c.selector << " " << c.value;
    EXPECT_EQ(r.status, 1) << c.selector << " " << c.value;
  }
  EXPECT_EQ(eval("s.selectedIndex + ' ' + off.selectedIndex + ' ' + events.length"), "0 0 4");
}

}  // namespace
}  // namespace brovik::e2e
