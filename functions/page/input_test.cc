// Click, typing, key presses and find-by-text against a scripted browser:
// what is sent, in which order, and what comes of each failure.

#include "functions/page/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "functions/page/find_text.h"
#include "functions/page/form.h"
#include "functions/page/fake_browser.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

using testing::cdpErr;
using testing::elementAnswer;
using testing::evalText;
using testing::FakeBrowser;
using testing::kFrameTree;
using testing::kNullValue;
using testing::kOk;
using testing::kWorld;
using testing::valueAnswer;

// One command as the tests look at it: its method, and for the scripts run
// in the world where they run (ctx:7 or on:E1) and their arguments.
std::string shown(const FakeBrowser::Command& c) {
  if (c.method != "Runtime.callFunctionOn") return c.method;
  auto doc = parseJson(std::string_view(c.params));
  if (!doc) return "unreadable " + c.params;
  const JsonValue& p = doc->root;
  std::string where = p.find("objectId") ? "on:" + std::string(jsonStr(&p, "objectId"))
                                          : fmt::format("ctx:{}", jsonNum(&p, "executionContextId"));
  return "call " + where + " " + toJson(*p.find("arguments")).value_or("?");
}

std::vector<std::string> shownAll(FakeBrowser& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.commands()) out.push_back(shown(c));
  return out;
}

// A click's two looks at its element: measured (scrolled into view), then
// compared where it was.
const std::string kChecks =
    R"({"value":{"enabled":true,"front":true,"hit":true,"pos":null,"scroll":true,"shown":true,"since":false,"stable":true,"tag":""}})";
const std::string kAgain =
    R"({"value":{"enabled":true,"front":true,"hit":true,"pos":null,"scroll":false,"shown":true,"since":true,"stable":true,"tag":""}})";
// The search for "#s" (after the world it runs in) and a click's checks.
const std::string kSearch = R"([{"value":"#s"},{"value":false}])";
const std::string kCheck = "call on:E1 [" + kChecks + "]";
const std::string kConfirm = "call on:E1 [" + kAgain + "]";
const std::string kOkAt = valueAnswer(R"({"s":"ok","x":12.25,"y":7.5,"l":2,"t":3,"w":20.5,"h":9})");

// A page where the selector's search answers `found` and the checks answer
// each of `checks` in turn (the last one again when they run out); every
// other command succeeds unless `fails` names its method or its event
// type (mouseMoved, mousePressed, mouseReleased).
struct Page {
  std::string found = elementAnswer("E1");
  std::vector<std::string> checks = {kOkAt};
  std::string fails;
  size_t checked = 0;

  std::string reply(const FakeBrowser::Command& c) {
    if (c.method == "Page.getFrameTree") return kFrameTree;
    if (c.method == "Page.createIsolatedWorld") return kWorld;
    if (c.method == "Input.dispatchMouseEvent") {
      return c.params.find("\"type\":\"" + fails + "\"") != std::string::npos ? cdpErr("no") : kOk;
    }
    if (c.method != "Runtime.callFunctionOn") return kOk;
    if (c.params.find("\"objectId\"") == std::string::npos) return found;
    const std::string& a = checks[std::min(checked++, checks.size() - 1)];
    return a;
  }
};

Page found(std::string answer) {
  Page p;
  p.found = std::move(answer);
  return p;
}
Page checked(std::vector<std::string> answers) {
  Page p;
  p.checks = std::move(answers);
  return p;
}
Page failing(std::string what) {
  Page p;
  p.fails = std::move(what);
  return p;
}

TEST(CdpClick, FindsChecksThenMovesPressesAndReleases) {
  Page page;
  FakeBrowser fake([&](const FakeBrowser::Command& c) { return page.reply(c); });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  std::string selector = "a[title=\"x\\y\"]\n\x07\xff";
  auto r = CdpClick(c.get(), selector);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  c.reset();
  // The selector reaches the search as its argument, a JSON value, never
  // as code; the checks run on the element found.
  EXPECT_EQ(shownAll(fake), (std::vector<std::string>{
                                "Page.getFrameTree",
                                "Page.createIsolatedWorld",
                                "call ctx:7 [{\"value\":\"a[title=\\\"x\\\\y\\\"]\\n\\u0007\xef\xbf\xbd\"},{\"value\":false}]",
                                "call on:E1 [" + kChecks + "]",
                                "Input.dispatchMouseEvent",
                                "call on:E1 [" + kAgain + "]",
                                "Input.dispatchMouseEvent",
                                "Input.dispatchMouseEvent",
                                "Runtime.releaseObjectGroup",
                            }));
  auto cmds = fake.commands();
  EXPECT_EQ(cmds[1].params, R"({"frameId":"F","worldName":"brovik"})");
  EXPECT_EQ(cmds[4].params, R"({"type":"mouseMoved","x":12.25,"y":7.5})");
  EXPECT_EQ(cmds[6].params, R"({"button":"left","buttons":1,"clickCount":1,"type":"mousePressed","x":12.25,"y":7.5})");
  EXPECT_EQ(cmds[7].params, R"({"button":"left","clickCount":1,"type":"mouseReleased","x":12.25,"y":7.5})");
}

// The pointer comes to the element between the two looks, with no key;
// the click then moves there again only when keys are down, held from
// before (press --down) or its own, so that its move carries their bits
// as its press and release do.
TEST(CdpClick, KeysDownMoveThePointerAgainWithTheirBits) {
  const std::string approach = R"({"type":"mouseMoved","x":12.25,"y":7.5})";
  struct Case {
    std::string name;
    ClickOpts opts;
    std::vector<std::string> mouse;  // the params of each mouse event
  } cases[] = {
      {"no key", {}, {approach,
                      R"({"button":"left","buttons":1,"clickCount":1,"type":"mousePressed","x":12.25,"y":7.5})",
                      R"({"button":"left","clickCount":1,"type":"mouseReleased","x":12.25,"y":7.5})"}},
      {"shift held from before", {.held = kModShift},
       {approach, R"({"modifiers":8,"type":"mouseMoved","x":12.25,"y":7.5})",
        R"({"button":"left","buttons":1,"clickCount":1,"modifiers":8,"type":"mousePressed","x":12.25,"y":7.5})",
        R"({"button":"left","clickCount":1,"modifiers":8,"type":"mouseReleased","x":12.25,"y":7.5})"}},
      {"its own control", {.modifiers = *parseModifiers("Control")},
       {approach, R"({"modifiers":2,"type":"mouseMoved","x":12.25,"y":7.5})",
        R"({"button":"left","buttons":1,"clickCount":1,"modifiers":2,"type":"mousePressed","x":12.25,"y":7.5})",
        R"({"button":"left","clickCount":1,"modifiers":2,"type":"mouseReleased","x":12.25,"y":7.5})"}},
  };
  for (const auto& k : cases) {
    Page page;
    FakeBrowser fake([&](const FakeBrowser::Command& c) { return page.reply(c); });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto r = CdpClick(c.get(), "#s", k.opts);
    ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error().message();
    c.reset();
    std::vector<std::string> mouse;
    for (const auto& cmd : fake.commands()) {
      if (cmd.method == "Input.dispatchMouseEvent") mouse.push_back(cmd.params);
    }
    EXPECT_EQ(mouse, k.mouse) << k.name;
  }
}

// Checked once (no wait): each failure, and how many commands went out
// before it; nothing reaches the mouse unless the first look passed, and
// nothing is pressed unless the second did too, nor released unless the
// press was answered.
TEST(CdpClick, FailuresAndWhatIsSentBeforeThem) {
  const std::string thrown = ",\"result\":{\"result\":{},\"exceptionDetails\":{\"text\":\"Uncaught\"}}";
  struct Case {
    std::string name;
    Page page;
    std::string message;
    size_t commands;
  } cases[] = {
      {"nothing found", found(kNullValue), R"(cdp click: elemento "#s" no encontrado en el DOM)", 3},
      {"search throws", found(thrown),
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: excepcion JS: Uncaught)", 3},
      {"search fails", found(cdpErr("gone")),
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: cdp Runtime.callFunctionOn: error -32000: gone)", 3},
      {"left the document", checked({valueAnswer(R"({"s":"detached"})")}),
       R"(cdp click: elemento "#s" no encontrado en el DOM)", 5},
      {"hidden", checked({valueAnswer(R"({"s":"hidden"})")}), R"(cdp click: elemento "#s" no visible)", 5},
      {"moving", checked({valueAnswer(R"({"s":"moving"})")}), R"(cdp click: elemento "#s" en movimiento)", 5},
      {"disabled", checked({valueAnswer(R"({"s":"disabled"})")}), R"(cdp click: elemento "#s" deshabilitado)", 5},
      {"covered", checked({valueAnswer(R"({"s":"covered","by":"<div class=\"overlay\">"})")}),
       R"(cdp click: elemento "#s" cubierto por <div class="overlay">)", 5},
      {"odd answer", checked({valueAnswer(R"({"s":"tired"})")}),
       R"(cdp click: elemento "#s" no comprobable: respuesta inesperada "tired")", 5},
      {"checks fail", checked({cdpErr("gone")}),
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: cdp Runtime.callFunctionOn: error -32000: gone)", 5},
      {"moved between the looks", checked({kOkAt, valueAnswer(R"({"s":"moving"})")}),
       R"(cdp click: elemento "#s" en movimiento)", 7},
      {"covered at the second look", checked({kOkAt, valueAnswer(R"({"s":"covered","by":"<p>"})")}),
       R"(cdp click: elemento "#s" cubierto por <p>)", 7},
      {"move fails", failing("mouseMoved"), "cdp click: mousemove: cdp Input.dispatchMouseEvent: error -32000: no",
       6},
      {"press fails", failing("mousePressed"),
       "cdp click: mousedown: cdp Input.dispatchMouseEvent: error -32000: no", 8},
      {"release fails", failing("mouseReleased"),
       "cdp click: mouseup: cdp Input.dispatchMouseEvent: error -32000: no", 9},
  };
  for (auto& k : cases) {
    FakeBrowser fake([&](const FakeBrowser::Command& c) { return k.page.reply(c); });
    auto c = fake.connect();
    ASSERT_TRUE(c) << k.name;
    auto r = CdpClick(c.get(), "#s");
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_EQ(r.error().message(), k.message) << k.name;
    c.reset();
    EXPECT_EQ(fake.commands().size(), k.commands) << k.name;
    auto seen = shownAll(fake);
    if (k.commands == 7) {
      EXPECT_EQ(seen[4], "Input.dispatchMouseEvent") << k.name;
    }
  }
  auto r = CdpClick(nullptr, "#s");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click: conexion nula");
}

// Within its time the click checks again until everything passes; an
// element that left the document is looked for anew, and one never found
// is reported as such at the end.
TEST(CdpClick, ChecksAgainUntilTheElementCanBeClicked) {
  const std::string covered = valueAnswer(R"({"s":"covered","by":"<div>"})");
  Page page = checked({covered, valueAnswer(R"({"s":"detached"})"), kOkAt});
  FakeBrowser fake([&](const FakeBrowser::Command& c) { return page.reply(c); });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  auto r = CdpClick(c.get(), "#s", ClickOpts{std::chrono::seconds(30)});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  c.reset();
  const std::string search = "call ctx:7 " + kSearch;
  EXPECT_EQ(shownAll(fake), (std::vector<std::string>{"Page.getFrameTree", "Page.createIsolatedWorld", search, kCheck,
                                                      kCheck, search, kCheck, "Input.dispatchMouseEvent",
                                                      kConfirm, "Input.dispatchMouseEvent", "Input.dispatchMouseEvent",
                                                      "Runtime.releaseObjectGroup"}));

  // Still covered when the time runs out: the last check's failure.
  Page stuck = checked({covered});
  FakeBrowser fake2([&](const FakeBrowser::Command& c) { return stuck.reply(c); });
  c = fake2.connect();
  ASSERT_TRUE(c);
  r = CdpClick(c.get(), "#s", ClickOpts{std::chrono::milliseconds(300)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click: elemento \"#s\" cubierto por <div>");
  c.reset();
  auto seen = shownAll(fake2);
  EXPECT_GE(std::count(seen.begin(), seen.end(), kCheck), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Input.dispatchMouseEvent"), 0);

  // Never there: the search runs until the end, then today's message.
  Page empty = found(kNullValue);
  FakeBrowser fake3([&](const FakeBrowser::Command& c) { return empty.reply(c); });
  c = fake3.connect();
  ASSERT_TRUE(c);
  auto start = std::chrono::steady_clock::now();
  r = CdpClick(c.get(), "#s", ClickOpts{std::chrono::milliseconds(300)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click: elemento \"#s\" no encontrado en el DOM");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  c.reset();
}

// A page in the background is brought to the front once, given the time
// to learn it is shown, and checked again at once without asking for the
// front again; then the click goes ahead as in front.
TEST(CdpClick, ABackgroundPageIsBroughtToTheFrontOnce) {
  Page page = checked({valueAnswer(R"({"s":"background"})"), kOkAt});
  FakeBrowser fake([&](const FakeBrowser::Command& c) { return page.reply(c); });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  auto r = CdpClick(c.get(), "#s", ClickOpts{});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  c.reset();
  // The first look again, the page now in front; then the pointer
  // brought there, the second look, press and release.
  std::string again = kCheck, confirm = kConfirm;
  again.replace(again.find("\"front\":true"), 12, "\"front\":false");
  confirm.replace(confirm.find("\"front\":true"), 12, "\"front\":false");
  EXPECT_EQ(shownAll(fake), (std::vector<std::string>{"Page.getFrameTree", "Page.createIsolatedWorld",
                                                      "call ctx:7 " + kSearch, kCheck, "Page.bringToFront",
                                                      "call ctx:7 []", again, "Input.dispatchMouseEvent", confirm,
                                                      "Input.dispatchMouseEvent", "Input.dispatchMouseEvent",
                                                      "Runtime.releaseObjectGroup"}));

  // A browser that refuses to bring it forward ends the click, nothing
  // pressed.
  Page refused = checked({valueAnswer(R"({"s":"background"})"), kOkAt});
  FakeBrowser fake2([&](const FakeBrowser::Command& c) {
    return c.method == "Page.bringToFront" ? cdpErr("no") : refused.reply(c);
  });
  c = fake2.connect();
  ASSERT_TRUE(c);
  r = CdpClick(c.get(), "#s", ClickOpts{std::chrono::seconds(5)});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("cdp click: Page.bringToFront: ")) << r.error().message();
  c.reset();
  auto seen = shownAll(fake2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Input.dispatchMouseEvent"), 0);
}

// A document that went away takes brovik's world with it: a new world is
// made and the element looked for in it.
TEST(CdpClick, ANewDocumentMeansANewWorld) {
  int worlds = 0, searches = 0, checks = 0;
  FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
    if (c.method == "Page.getFrameTree") return kFrameTree;
    if (c.method == "Page.createIsolatedWorld") {
      return ",\"result\":{\"executionContextId\":" + std::to_string(7 + worlds++) + "}";
    }
    if (c.method != "Runtime.callFunctionOn") return kOk;
    if (c.params.find("\"objectId\"") != std::string::npos) {
      return checks++ == 0 ? cdpErr("Cannot find context with specified id") : kOkAt;
    }
    // The first world's context is gone by the second search.
    bool old = c.params.find("\"executionContextId\":7,") != std::string::npos;
    return searches++ > 0 && old ? cdpErr("Cannot find context with specified id") : elementAnswer("E1");
  });
  {
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto r = CdpClick(c.get(), "#s", ClickOpts{std::chrono::seconds(30)});
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(shownAll(fake), (std::vector<std::string>{"Page.getFrameTree", "Page.createIsolatedWorld",
                                                      "call ctx:7 " + kSearch, kCheck, "call ctx:7 " + kSearch,
                                                      "Page.createIsolatedWorld", "call ctx:8 " + kSearch, kCheck,
                                                      "Input.dispatchMouseEvent", kConfirm, "Input.dispatchMouseEvent",
                                                      "Input.dispatchMouseEvent", "Runtime.releaseObjectGroup"}));
}

// A page target's id is its main frame's: the world then costs one round
// trip; a frame the page does not know sends it to the frame tree.
TEST(PageWorld, MainFrameFromTheTargetElseFromTheFrameTree) {
  for (bool known : {true, false}) {
    FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
      if (c.method == "Page.getFrameTree") return kFrameTree;
      if (c.method == "Page.createIsolatedWorld") {
        return known || c.params.find("\"F\"") != std::string::npos ? kWorld : cdpErr("No frame for given id found");
      }
      return valueAnswer("\"v\"");
    });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    c->setTarget("T");
    {
      PageWorld world(c.get());
      auto r = world.call("function() { return 'v'; }", {});
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, "v");
    }
    c.reset();
    std::vector<std::string> worlds;
    for (const auto& cmd : fake.commands()) {
      if (cmd.method != "Runtime.callFunctionOn") worlds.push_back(cmd.method + " " + cmd.params);
    }
    if (known) {
      EXPECT_EQ(worlds, (std::vector<std::string>{R"(Page.createIsolatedWorld {"frameId":"T","worldName":"brovik"})"}));
    } else {
      EXPECT_EQ(worlds, (std::vector<std::string>{R"(Page.createIsolatedWorld {"frameId":"T","worldName":"brovik"})",
                                                  "Page.getFrameTree ",
                                                  R"(Page.createIsolatedWorld {"frameId":"F","worldName":"brovik"})"}));
    }
  }
}

// A ref's node is found, then looked at in the call that checks it: a
// node that is not (or no longer) an element of its document ends the
// click at once, whatever its time, with the ref's own message and
// nothing sent to the mouse.
TEST(CdpClick, ARefIsLookedAtInItsFirstCheck) {
  const Ref ref{5, docToken("")};
  const std::string name = formatRef(ref);
  struct Case {
    std::string name;
    std::string first;  // the first check's answer
    std::string message;
  } cases[] = {
      {"an element", kOkAt, ""},
      {"gone", valueAnswer(R"({"s":"admit","what":"gone"})"),
       "cdp click: ref \"" + name + "\" obsoleta: el elemento ya no esta en el documento"},
      {"in a closed root", valueAnswer(R"({"s":"admit","what":"closed x-card"})"),
       "cdp click: ref \"" + name + "\" no es accesible: esta dentro de la raiz de sombra cerrada de <x-card>"},
      {"text", valueAnswer(R"({"s":"admit","what":"text"})"),
       "cdp click: ref \"" + name + "\" no es un elemento: es un nodo de texto"},
  };
  for (const auto& k : cases) {
    std::vector<std::string> checks;
    FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
      if (c.method == "Page.getFrameTree") return kFrameTree;
      if (c.method == "Page.createIsolatedWorld") return kWorld;
      if (c.method == "DOM.resolveNode") return R"(,"result":{"object":{"objectId":"E1"}})";
      if (c.method != "Runtime.callFunctionOn") return kOk;
      checks.push_back(shown(c));
      return checks.size() == 1 ? k.first : kOkAt;
    });
    auto c = fake.connect();
    ASSERT_TRUE(c) << k.name;
    auto r = CdpClick(c.get(), ElementTarget(ref), ClickOpts{std::chrono::seconds(30)});
    EXPECT_EQ(r ? std::string() : r.error().message(), k.message) << k.name;
    c.reset();
    std::vector<std::string> methods;
    for (const auto& cmd : fake.commands()) methods.push_back(cmd.method);
    std::vector<std::string> want{"Page.getFrameTree", "Page.createIsolatedWorld", "Page.getFrameTree",
                                  "DOM.resolveNode", "Runtime.callFunctionOn"};
    if (k.message.empty()) {
      for (const char* m : {"Input.dispatchMouseEvent", "Runtime.callFunctionOn", "Input.dispatchMouseEvent",
                            "Input.dispatchMouseEvent"}) {
        want.push_back(m);
      }
    }
    want.push_back("Runtime.releaseObjectGroup");
    EXPECT_EQ(methods, want) << k.name;
    // The first check makes the ref's look, the second does not again.
    ASSERT_GE(checks.size(), 1u) << k.name;
    EXPECT_NE(checks[0].find(R"("admit":true)"), std::string::npos) << k.name << ": " << checks[0];
    if (checks.size() > 1) {
      EXPECT_EQ(checks[1].find("admit"), std::string::npos) << k.name << ": " << checks[1];
    }
  }
}

// fill focuses its field in the call that finds it ready (the checks'
// answer carries kFillStart's), inserts the text and reads it back; a
// field that takes no text is told so and nothing is inserted.
TEST(CdpFill, StartsInTheCallThatChecks) {
  const std::string ready = valueAnswer(R"({"s":"ok","x":1,"y":2,"l":0,"t":0,"w":4,"h":4,"then":"ok"})");
  const std::string readOnly =
      valueAnswer(R"({"s":"ok","x":1,"y":2,"l":0,"t":0,"w":4,"h":4,"then":"not-editable"})");
  for (bool editable : {true, false}) {
    FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
      if (c.method == "Page.getFrameTree") return kFrameTree;
      if (c.method == "Page.createIsolatedWorld") return kWorld;
      if (c.method != "Runtime.callFunctionOn") return kOk;
      if (c.params.find("\"objectId\"") == std::string::npos) return elementAnswer("E1");
      if (c.params.find("\"then\":true") != std::string::npos) return editable ? ready : readOnly;
      return valueAnswer(R"({"ok":true,"value":"hola"})");
    });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto r = CdpFill(c.get(), bySelector("#f"), "hola", std::chrono::seconds(5), false);
    EXPECT_EQ(r ? std::string() : r.error().message(), editable ? "" : "cdp fill: elemento \"#f\" no editable");
    c.reset();
    std::vector<std::string> methods;
    for (const auto& cmd : fake.commands()) methods.push_back(cmd.method);
    std::vector<std::string> want{"Page.getFrameTree", "Page.createIsolatedWorld", "Runtime.callFunctionOn",
                                  "Runtime.callFunctionOn"};
    if (editable) {
      want.push_back("Input.insertText");
      want.push_back("Runtime.callFunctionOn");
    }
    want.push_back("Runtime.releaseObjectGroup");
    EXPECT_EQ(methods, want) << editable;
  }
}

TEST(CdpTypeText, OneKeyPairPerCharacter) {
  FakeBrowser fake([](const FakeBrowser::Command&) { return kOk; });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  // h, e-acute, a lone invalid byte, a newline, a character beyond the BMP,
  // a truncated three-byte sequence, a shifted letter and digit, CR LF, a
  // blank, a lone CR and punctuation.
  auto r = CdpTypeText(c.get(), "h\xc3\xa9\xff\n\xf0\x9f\x98\x80\xe2\x82Z!\r\n \r;");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  c.reset();
  // The press and release of a US key, and of a character off the keyboard.
  struct Keys {
    std::string down, up;
  };
  auto us = [](std::string keyLit, std::string code, int vk, std::string textLit) {
    std::string common = "\"code\":\"" + code + "\",\"key\":" + keyLit + ",";
    std::string vkey = ",\"windowsVirtualKeyCode\":" + std::to_string(vk) + "}";
    return Keys{"{" + common + "\"text\":" + textLit + ",\"type\":\"keyDown\"" + vkey,
                "{" + common + "\"type\":\"keyUp\"" + vkey};
  };
  auto other = [](std::string_view ch) {
    std::string lit;
    appendJsonString(lit, ch);
    return Keys{"{\"key\":" + lit + ",\"text\":" + lit + ",\"type\":\"keyDown\"}",
                "{\"key\":" + lit + ",\"type\":\"keyUp\"}"};
  };
  Keys enter = us("\"Enter\"", "Enter", 13, "\"\\r\"");
  std::vector<Keys> want = {
      us("\"h\"", "KeyH", 72, "\"h\""),
      other("\xc3\xa9"),
      other("\xef\xbf\xbd"),
      enter,
      other("\xf0\x9f\x98\x80"),
      other("\xef\xbf\xbd"),
      other("\xef\xbf\xbd"),
      us("\"Z\"", "KeyZ", 90, "\"Z\""),
      us("\"!\"", "Digit1", 49, "\"!\""),
      enter,  // CR LF is one line break
      us("\" \"", "Space", 32, "\" \""),
      enter,
      us("\";\"", "Semicolon", 186, "\";\""),
  };
  auto cmds = fake.commands();
  ASSERT_EQ(cmds.size(), want.size() * 2);
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(cmds[2 * i].method, "Input.dispatchKeyEvent");
    EXPECT_EQ(cmds[2 * i].params, want[i].down) << i;
    EXPECT_EQ(cmds[2 * i + 1].method, "Input.dispatchKeyEvent");
    EXPECT_EQ(cmds[2 * i + 1].params, want[i].up) << i;
  }
}

TEST(CdpTypeText, StopsAtTheFirstFailure) {
  struct Case {
    int failAt;  // 1-based command that fails
    std::string message;
  } cases[] = {
      {3, "cdp type text: keyDown \"\xc3\xa9\": cdp Input.dispatchKeyEvent: error -32000: no"},
      {4, "cdp type text: keyUp \"\xc3\xa9\": cdp Input.dispatchKeyEvent: error -32000: no"},
      {5, "cdp type text: keyDown \"\\n\": cdp Input.dispatchKeyEvent: error -32000: no"},
  };
  for (const auto& k : cases) {
    int n = 0;
    FakeBrowser fake([&](const FakeBrowser::Command&) { return ++n == k.failAt ? cdpErr("no") : kOk; });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto r = CdpTypeText(c.get(), "h\xc3\xa9\nx");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), k.message);
    c.reset();
    EXPECT_EQ(fake.commands().size(), static_cast<size_t>(k.failAt));
  }
  auto r = CdpTypeText(nullptr, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp type text: conexion nula");
}

// A failure part way releases the modifiers already down, last first,
// and reports the event that failed.
TEST(CdpPressKey, ReleasesTheModifiersAfterAFailure) {
  auto combo = parseKeyCombo("Control+Shift+x");
  ASSERT_TRUE(combo);
  struct Case {
    int failAt;  // 1-based command that fails
    std::string message;
    std::string events;  // type, key and modifiers of each event sent
  } cases[] = {
      {0, "", "rawKeyDown Control 2|rawKeyDown Shift 10|rawKeyDown X 10|keyUp X 10|keyUp Shift 2|keyUp Control 0"},
      {1, "cdp press: keyDown \"Control\": cdp Input.dispatchKeyEvent: error -32000: no", "rawKeyDown Control 2"},
      {2, "cdp press: keyDown \"Shift\": cdp Input.dispatchKeyEvent: error -32000: no",
       "rawKeyDown Control 2|rawKeyDown Shift 10|keyUp Control 0"},
      {3, "cdp press: keyDown \"X\": cdp Input.dispatchKeyEvent: error -32000: no",
       "rawKeyDown Control 2|rawKeyDown Shift 10|rawKeyDown X 10|keyUp Shift 2|keyUp Control 0"},
      {5, "cdp press: keyUp \"Shift\": cdp Input.dispatchKeyEvent: error -32000: no",
       "rawKeyDown Control 2|rawKeyDown Shift 10|rawKeyDown X 10|keyUp X 10|keyUp Shift 2|keyUp Control 0"},
  };
  for (const auto& k : cases) {
    int n = 0;
    FakeBrowser fake([&](const FakeBrowser::Command&) { return ++n == k.failAt ? cdpErr("no") : kOk; });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto r = CdpPressKey(c.get(), *combo);
    EXPECT_EQ(r ? "" : r.error().message(), k.message);
    c.reset();
    std::string events;
    for (const auto& cmd : fake.commands()) {
      auto doc = parseJson(std::string_view(cmd.params));
      ASSERT_TRUE(doc);
      events += fmt::format("{}{} {} {}", events.empty() ? "" : "|", jsonStr(&doc->root, "type"),
                            jsonStr(&doc->root, "key"), jsonNum(&doc->root, "modifiers"));
    }
    EXPECT_EQ(events, k.events) << k.failAt;
  }
  EXPECT_EQ(CdpPressKey(nullptr, *combo).error().message(), "cdp press: conexion nula");
}

TEST(CdpFindByText, PayloadAndAnswer) {
  std::string answer;
  FakeBrowser fake([&](const FakeBrowser::Command& c) {
    if (c.method == "Page.getFrameTree") return kFrameTree;
    if (c.method == "Page.createIsolatedWorld") return kWorld;
    return answer;
  });
  auto c = fake.connect();
  ASSERT_TRUE(c);

  answer = evalText(R"(" \n#send\t ")");
  FindByTextOpts opts{"button, a", true, false};
  auto r = CdpFindByText(c.get(), "say \"hi\" </script> \\ \xe2\x80\xa8\xff", opts);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "#send");

  // Null and blank answers mean no match.
  for (const std::string& a : {kNullValue, evalText(R"("  ")"), evalText(R"("<nil>")")}) {
    answer = a;
    auto none = CdpFindByText(c.get(), "x", {});
    ASSERT_TRUE(none.has_value()) << a;
    EXPECT_EQ(*none, "") << a;
  }

  answer = ",\"result\":{\"result\":{},\"exceptionDetails\":{\"text\":\"Uncaught\"}}";
  auto bad = CdpFindByText(c.get(), "x", {"[", false, false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "cdp find by text: cdp evaluate: excepcion JS: Uncaught");

  auto empty = CdpFindByText(c.get(), "", {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "cdp find by text: texto vacio");
  auto null = CdpFindByText(nullptr, "x", {});
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().message(), "cdp find by text: conexion nula");

  c.reset();
  std::vector<FakeBrowser::Command> calls;
  for (const auto& cmd : fake.commands()) {
    if (cmd.method == "Runtime.callFunctionOn") calls.push_back(cmd);
  }
  ASSERT_EQ(calls.size(), 5u);  // nothing for the empty text
  // The options reach the script as its one argument, a JSON object; the
  // script carries the selector search it checks its selectors with.
  EXPECT_EQ(shown(calls[0]),
            "call ctx:7 [{\"value\":{\"cs\":false,\"element\":false,\"exact\":true,\"tag\":\"button, a\",\"text\":\"say "
            "\\\"hi\\\" \\u003c/script\\u003e \\\\ \\u2028\xef\xbf\xbd\"}}]");
  EXPECT_EQ(shown(calls[1]),
            R"(call ctx:7 [{"value":{"cs":false,"element":false,"exact":false,"tag":"","text":"x"}}])");
  EXPECT_EQ(calls[0].params.find("QUERY_SELECTOR"), std::string::npos);
  EXPECT_NE(calls[0].params.find("function(selector, probe)"), std::string::npos);
}

TEST(CdpClickText, FindsTheElementThenClicksIt) {
  struct Case {
    std::string name;
    std::string found;  // answer to the search
    std::string check;  // answer to the checks
    std::string message;  // "" for success
    size_t commands;
  } cases[] = {
      {"clicked", elementAnswer("E1"), kOkAt, "", 9},
      {"nowhere", kNullValue, kOkAt,
       R"(cdp click text: no se encontro elemento con texto "Ir \"ya\"" (tag="a" exact=true))", 3},
      {"search fails", cdpErr("gone"), kOkAt,
       "cdp click text: cdp find by text: cdp evaluate: cdp Runtime.callFunctionOn: error -32000: gone", 3},
      {"covered", elementAnswer("E1"), valueAnswer(R"({"s":"covered","by":"<p>"})"),
       R"(cdp click text: elemento con texto "Ir \"ya\"" cubierto por <p>)", 5},
  };
  for (const auto& k : cases) {
    Page page = found(k.found);
    page.checks = {k.check};
    FakeBrowser fake([&](const FakeBrowser::Command& c) { return page.reply(c); });
    auto c = fake.connect();
    ASSERT_TRUE(c) << k.name;
    auto r = CdpClickText(c.get(), "Ir \"ya\"", {"a", true, true});
    if (k.message.empty()) {
      EXPECT_TRUE(r.has_value()) << k.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << k.name;
      EXPECT_EQ(r.error().message(), k.message) << k.name;
    }
    c.reset();
    auto all = shownAll(fake);
    ASSERT_EQ(all.size(), k.commands) << k.name;
    // The search asks for the element itself, not a selector for it.
    EXPECT_EQ(all[2], R"(call ctx:7 [{"value":{"cs":true,"element":true,"exact":true,"tag":"a","text":"Ir \"ya\""}}])")
        << k.name;
  }
  auto r = CdpClickText(nullptr, "x", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click text: conexion nula");
}

}  // namespace
}  // namespace brovik
