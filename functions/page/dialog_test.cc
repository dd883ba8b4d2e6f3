// JavaScript dialogs against a scripted browser: a command never waits for
// one, the page's commands fail at once while one is open, and answering
// it (by the watch itself or by answer()) lets the page go on.

#include "functions/page/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "functions/page/fake_browser.h"

namespace brovik {
namespace {

using testing::FakeBrowser;
using testing::kOk;

std::string opening(std::string_view type, std::string_view message, std::string_view defaultPrompt = "") {
  return R"({"method":"Page.javascriptDialogOpening","params":{"type":")" + std::string(type) +
         R"(","message":")" + std::string(message) + R"(","defaultPrompt":")" + std::string(defaultPrompt) +
         R"(","url":"http://x/"}})";
}
const std::string kClosed = R"({"method":"Page.javascriptDialogClosed","params":{"result":true,"userInput":""}})";

std::vector<std::string> methods(FakeBrowser& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.commands()) out.push_back(c.method + (c.params.empty() ? "" : " " + c.params));
  return out;
}

// The click opens an alert: the press fails at once and so does every
// later command to the page, until the dialog is answered.
TEST(DialogWatch, AnOpenDialogFailsThePagesCommandsUntilAnswered) {
  FakeBrowser fake(
      [](const FakeBrowser::Command& c) -> std::string {
        if (c.method == "Input.dispatchMouseEvent") return "";  // the page is held by the dialog
        return kOk;
      },
      [](const FakeBrowser::Command& c) -> std::vector<std::string> {
        if (c.method == "Input.dispatchMouseEvent") return {opening("alert", "hola \\\"mundo\\\"")};
        if (c.method == "Page.handleJavaScriptDialog") return {kClosed};
        return {};
      });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  DialogWatch watch(c.get());
  EXPECT_FALSE(watch.open());
  const std::string open = "dialogo JS abierto: alert \"hola \\\"mundo\\\"\"";
  auto start = std::chrono::steady_clock::now();
  auto pressed = c->sendCDP("Input.dispatchMouseEvent");
  ASSERT_FALSE(pressed.has_value());
  EXPECT_EQ(pressed.error().message(), open);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto later = c->sendCDP("Runtime.evaluate");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message(), open);
  ASSERT_TRUE(watch.open());
  EXPECT_EQ(watch.open()->message, "hola \"mundo\"");

  auto answered = watch.answer(true);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_FALSE(watch.open());
  EXPECT_TRUE(c->sendCDP("Runtime.evaluate").has_value());
  EXPECT_EQ(watch.takeNotes(), std::vector<std::string>{"dialogo alert \"hola \\\"mundo\\\"\" aceptado"});
  EXPECT_TRUE(watch.takeNotes().empty());
  c.reset();
  // Page.enable goes first, unanswered; the held evaluation never left.
  EXPECT_EQ(methods(fake), (std::vector<std::string>{"Page.enable", "Input.dispatchMouseEvent",
                                                     R"(Page.handleJavaScriptDialog {"accept":true,"promptText":""})",
                                                     "Runtime.evaluate"}));
}

// Told to answer, the watch answers from the event itself; the command
// that made the dialog open goes on and gets its own answer.
TEST(DialogWatch, AnswersEveryDialogAsTold) {
  struct Case {
    DialogAnswer how;
    std::string answer;  // the params of Page.handleJavaScriptDialog
    std::string note;
  } cases[] = {
      {DialogAnswer::Accept, R"({"accept":true,"promptText":"Ana"})", "dialogo prompt \"Nombre\" aceptado"},
      {DialogAnswer::Dismiss, R"({"accept":false,"promptText":""})", "dialogo prompt \"Nombre\" descartado"},
  };
  for (const auto& k : cases) {
    int64_t pressID = 0;
    FakeBrowser fake(
        [&](const FakeBrowser::Command& c) -> std::string {
          if (c.method == "Input.dispatchMouseEvent") {
            pressID = c.id;
            return "";
          }
          return kOk;
        },
        [&](const FakeBrowser::Command& c) -> std::vector<std::string> {
          if (c.method == "Input.dispatchMouseEvent") return {opening("prompt", "Nombre", "Ana")};
          // Once answered, the dialog closes and the press is answered.
          if (c.method == "Page.handleJavaScriptDialog") {
            return {kClosed, "{\"id\":" + std::to_string(pressID) + ",\"result\":{}}"};
          }
          return {};
        });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    DialogWatch watch(c.get());
    watch.setAnswer(k.how);
    auto pressed = c->sendCDP("Input.dispatchMouseEvent");
    EXPECT_TRUE(pressed.has_value()) << pressed.error().message();
    EXPECT_EQ(watch.takeNotes(), std::vector<std::string>{k.note});
    c.reset();
    auto seen = methods(fake);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], "Page.handleJavaScriptDialog " + k.answer);
  }
}

TEST(DialogWatch, AnsweringWithoutADialogAndLeavingOneOpen) {
  FakeBrowser fake(
      [](const FakeBrowser::Command& c) -> std::string {
        if (c.method == "Page.handleJavaScriptDialog" && c.params.find("\"accept\":true") != std::string::npos) {
          return ",\"error\":{\"code\":-32602,\"message\":\"No dialog is showing\"}";
        }
        if (c.method == "Runtime.evaluate") return "";
        return kOk;
      },
      [](const FakeBrowser::Command& c) -> std::vector<std::string> {
        if (c.method == "Runtime.evaluate") return {opening("confirm", "\\u00bfSeguro?")};
        return {};
      });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  DialogWatch watch(c.get());
  // Nothing open: the browser says so, and so does the watch.
  auto none = watch.answer(true, "x");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no hay dialogo abierto");
  EXPECT_TRUE(watch.dismissLeftOpen().has_value());  // nothing to dismiss: nothing sent
  // One opens and stays: the session dismisses it before it goes.
  EXPECT_FALSE(c->sendCDP("Runtime.evaluate").has_value());
  auto dismissed = watch.dismissLeftOpen();
  ASSERT_TRUE(dismissed.has_value()) << dismissed.error().message();
  EXPECT_EQ(watch.takeNotes(), std::vector<std::string>{"dialogo confirm \"\xc2\xbfSeguro?\" descartado"});
  c.reset();
  EXPECT_EQ(methods(fake), (std::vector<std::string>{
                               "Page.enable",
                               R"(Page.handleJavaScriptDialog {"accept":true,"promptText":"x"})",
                               "Runtime.evaluate",
                               R"(Page.handleJavaScriptDialog {"accept":false,"promptText":""})",
                           }));
}

// Before a navigation: a page that answers nothing within the probe's
// second, with no dialog seen, is taken to be held by one nobody sees, and
// the session stops listening for dialogs. The probe runs no script, so
// that its timeout stops nothing the page itself runs.
TEST(DialogWatch, StopsListeningOnlyOnAPageThatAnswersNothing) {
  struct Case {
    const char* name;
    bool answers;        // the page answers the probe
    bool dialogOpens;    // a dialog this session sees opens meanwhile
    bool stopped;
    std::vector<std::string> sent;
  } cases[] = {
      {"answers", true, false, false, {"Page.enable", "Page.enable"}},
      {"answers nothing", false, false, true, {"Page.enable", "Page.enable", "Page.disable"}},
      {"held by a dialog it sees", false, true, false, {"Page.enable", "Page.enable"}},
  };
  for (const auto& k : cases) {
    // The first Page.enable is the watch's own; the second, the probe.
    auto answered = std::make_shared<int>(0), told = std::make_shared<int>(0);
    FakeBrowser fake(
        [&k, answered](const FakeBrowser::Command& c) -> std::string {
          if (c.method == "Page.enable" && ++*answered == 2 && !k.answers) return "";
          return kOk;
        },
        [&k, told](const FakeBrowser::Command& c) -> std::vector<std::string> {
          if (c.method == "Page.enable" && ++*told == 2 && k.dialogOpens) return {opening("alert", "x")};
          return {};
        });
    auto c = fake.connect();
    ASSERT_TRUE(c) << k.name;
    DialogWatch watch(c.get());
    EXPECT_EQ(watch.stopOnUnseenDialog(), k.stopped) << k.name;
    c.reset();
    EXPECT_EQ(methods(fake), k.sent) << k.name;
  }
}

// A command of the page left unanswered makes the watch look for a
// dialog nobody saw: the browser takes a button's release at once while
// one shows, and the page takes no wheel event and answers nothing of its
// own. A page running a script takes neither event, a free page (or one
// between two documents) both, a page in a tab in the background takes
// no wheel but answers: their commands wait out their limits.
TEST(DialogWatch, ACommandUnansweredLooksForADialogNobodySaw) {
  const std::string release =
      "Input.dispatchMouseEvent {\"button\":\"none\",\"type\":\"mouseReleased\",\"x\":0,\"y\":0}";
  const std::string wheel =
      "Input.dispatchMouseEvent {\"deltaX\":0,\"deltaY\":0,\"type\":\"mouseWheel\",\"x\":-100,\"y\":-100}";
  const std::string timedOut = "cdp Runtime.evaluate: sin respuesta antes del plazo";
  struct Case {
    const char* name;
    int inputsTaken;  // how many of the look's releases are answered
    bool wheelTaken;  // the look's wheel event is answered
    bool ownAnswer;   // the page answers a command of its own (a tab in the background)
    std::string error;
    std::vector<std::string> sent;
  } cases[] = {
      {"held by a dialog nobody saw", 2, false, false,
       "dialogo JS abierto que nadie vio abrirse (su texto no se puede leer); navega para cerrarlo",
       {"Page.enable", "Runtime.evaluate", release, wheel, "Page.getFrameTree", release}},
      {"running a script", 0, false, false, timedOut,
       {"Page.enable", "Runtime.evaluate", release, "Runtime.terminateExecution"}},
      {"free, the command slow", 2, true, true, timedOut,
       {"Page.enable", "Runtime.evaluate", release, wheel, "Runtime.terminateExecution"}},
      {"in a tab in the background", 2, false, true, timedOut,
       {"Page.enable", "Runtime.evaluate", release, wheel, "Page.getFrameTree", "Runtime.terminateExecution"}},
      {"running a script from the second look on", 1, false, false, timedOut,
       {"Page.enable", "Runtime.evaluate", release, wheel, "Page.getFrameTree", release,
        "Runtime.terminateExecution"}},
  };
  for (const auto& k : cases) {
    auto inputs = std::make_shared<int>(0);
    FakeBrowser fake([&k, inputs](const FakeBrowser::Command& c) -> std::string {
      if (c.method == "Input.dispatchMouseEvent" && c.params.find("mouseWheel") != std::string::npos) {
        return k.wheelTaken ? kOk : "";
      }
      if (c.method == "Input.dispatchMouseEvent") return ++*inputs <= k.inputsTaken ? kOk : "";
      if (c.method == "Page.getFrameTree") return k.ownAnswer ? kOk : "";
      if (c.method == "Runtime.evaluate") return "";
      return kOk;
    });
    auto c = fake.connect();
    ASSERT_TRUE(c) << k.name;
    {
      DialogWatch watch(c.get());
      auto r = c->sendCDP("Runtime.evaluate", nullptr, std::chrono::steady_clock::now() + std::chrono::seconds(2));
      ASSERT_FALSE(r.has_value()) << k.name;
      EXPECT_EQ(r.error().message(), k.error) << k.name;
      // Nothing is held: the next command goes out.
      EXPECT_FALSE(watch.open()) << k.name;
    }
    c.reset();
    EXPECT_EQ(methods(fake), k.sent) << k.name;
  }
}

TEST(DialogText, KindAndMessageQuotedAndCut) {
  std::string twoHundred;
  for (int i = 0; i < 199; i++) twoHundred += 'a';
  twoHundred += "\xc3\xa9";  // the 200th character takes two bytes
  struct Case {
    Dialog d;
    std::string text;
  } cases[] = {
      {{"alert", "texto", ""}, "alert \"texto\""},
      {{"beforeunload", "", ""}, "beforeunload \"\""},
      {{"confirm", "l\xc3\xadnea\n\"dos\"", ""}, "confirm \"l\xc3\xadnea\\n\\\"dos\\\"\""},
      {{"prompt", twoHundred, ""}, "prompt \"" + twoHundred + "\""},
      {{"prompt", twoHundred + "zzz", ""}, "prompt \"" + twoHundred + "\""},
  };
  for (const auto& k : cases) EXPECT_EQ(dialogText(k.d), k.text) << k.d.message;

  EXPECT_EQ(parseDialogAnswer("accept").value(), DialogAnswer::Accept);
  EXPECT_EQ(parseDialogAnswer("dismiss").value(), DialogAnswer::Dismiss);
  for (std::string_view bad : {"", "Accept", "yes"}) {
    auto r = parseDialogAnswer(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "--dialog \"" + std::string(bad) + "\" invalido (accept o dismiss)");
  }
}

}  // namespace
}  // namespace brovik
