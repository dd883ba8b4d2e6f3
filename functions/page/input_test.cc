// Click, hover, typing, key presses and find-by-text against a scripted
// browser: what is sent, in which order, and what comes of each failure.

#include "functions/page/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "functions/page/find_text.h"
#include "functions/page/fake_browser.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

TEST(ParseCoords, Table) {
  struct Case {
    std::string text;
    double x, y;
  } ok[] = {
      {R"({"x":10,"y":20})", 10, 20},
      {R"({"y" : 5})", 0, 5},
      {"{}", 0, 0},
      {"", 0, 0},
      {R"({"a":1})", 0, 0},
      {R"({"x":120.5,"y":48})", 120.5, 48},
      {"  {\n\"x\" :\t-0.25e1 , \"y\": +3E-2 }  ", -2.5, 0.03},
      {R"({"x":1,"x":2})", 2, 0},                 // a later member wins
      {R"({"x":1,junk,"y":2})", 1, 2},            // a piece without a colon is skipped
      {R"("x":7})", 7, 0},                        // only the closing brace there
      {R"({""x"":4,y:6})", 4, 6},                 // quotes around keys are optional, repeated ones go too
      {R"({"x":1e-400})", 0, 0},                  // too small to represent reads as zero
      {R"({"x":1.7976931348623157e308})", 1.7976931348623157e308, 0},
      {R"({"X":3,"z":4})", 0, 0},                 // keys are case-sensitive
  };
  for (const auto& c : ok) {
    auto r = parseCoords(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->x, c.x) << c.text;
    EXPECT_EQ(r->y, c.y) << c.text;
  }

  struct Bad {
    std::string text, message, cause;
  } bad[] = {
      {R"({"x":null})", R"(parsear valor "null": invalid syntax)", "invalid syntax"},
      {R"({"x": nul })", R"(parsear valor " nul": invalid syntax)", "invalid syntax"},
      {R"({"x":})", R"(parsear valor "": invalid syntax)", "invalid syntax"},
      {R"({"a":"s","x":1})", R"(parsear valor "\"s\"": invalid syntax)", "invalid syntax"},
      {R"({"x":1,"y":0x10})", R"(parsear valor "0x10": invalid syntax)", "invalid syntax"},
      {R"({"x":Infinity})", R"(parsear valor "Infinity": invalid syntax)", "invalid syntax"},
      {R"({"x":NaN})", R"(parsear valor "NaN": invalid syntax)", "invalid syntax"},
      {R"({"x":inf})", R"(parsear valor "inf": invalid syntax)", "invalid syntax"},
      {R"({"x":1.})", R"(parsear valor "1.": invalid syntax)", "invalid syntax"},
      {R"({"x":.5})", R"(parsear valor ".5": invalid syntax)", "invalid syntax"},
      {R"({"x":1e})", R"(parsear valor "1e": invalid syntax)", "invalid syntax"},
      {R"({"x":1 2})", R"(parsear valor "1 2": invalid syntax)", "invalid syntax"},
      {R"({"x":1e400})", R"(parsear valor "1e400": value out of range)", "value out of range"},
      {R"({"x":-1e400})", R"(parsear valor "-1e400": value out of range)", "value out of range"},
  };
  for (const auto& c : bad) {
    auto r = parseCoords(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    ASSERT_NE(r.error().cause(), nullptr) << c.text;
    EXPECT_EQ(r.error().cause()->message(), c.cause) << c.text;
  }
}

using testing::cdpErr;
using testing::evalText;
using testing::FakeBrowser;
using testing::kNullValue;
using testing::kOk;

TEST(CdpClick, ScrollsThenMeasuresThenMovesPressesAndReleases) {
  int evals = 0;
  FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
    if (c.method != "Runtime.evaluate") return kOk;
    // The scroll fails, which does not matter; the measurement comes back
    // wrapped in quotes.
    return ++evals == 1 ? cdpErr("scroll refused") : evalText(R"("\"{\"x\":12.25,\"y\":7.5}\"")");
  });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  std::string selector = "a[title=\"x\\y\"]\n\x07\xff";
  auto r = CdpClick(c.get(), selector);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  c.reset();
  auto cmds = fake.commands();
  ASSERT_EQ(cmds.size(), 5u);
  // The selector reaches both scripts as their one argument, a JSON string
  // literal, never as code of theirs.
  std::string literal = R"("a[title=\"x\\y\"]\n\u0007\ufffd")";
  EXPECT_TRUE(cmds[0].expression.ends_with("})(" + literal + ")")) << cmds[0].expression;
  EXPECT_NE(cmds[0].expression.find("scrollIntoView"), std::string::npos) << cmds[0].expression;
  EXPECT_EQ(cmds[1].method, "Runtime.evaluate");
  EXPECT_TRUE(cmds[1].expression.ends_with("})(" + literal + ")")) << cmds[1].expression;
  EXPECT_NE(cmds[1].expression.find("getClientRects()"), std::string::npos) << cmds[1].expression;
  EXPECT_EQ(cmds[2].method, "Input.dispatchMouseEvent");
  EXPECT_EQ(cmds[2].params, R"({"type":"mouseMoved","x":12.25,"y":7.5})");
  EXPECT_EQ(cmds[3].method, "Input.dispatchMouseEvent");
  EXPECT_EQ(cmds[3].params, R"({"button":"left","clickCount":1,"type":"mousePressed","x":12.25,"y":7.5})");
  EXPECT_EQ(cmds[4].method, "Input.dispatchMouseEvent");
  EXPECT_EQ(cmds[4].params, R"({"button":"left","clickCount":1,"type":"mouseReleased","x":12.25,"y":7.5})");
}

TEST(CdpClick, FailuresAndWhatIsSentBeforeThem) {
  const std::string point = evalText(R"("{\"x\":1,\"y\":2}")");
  struct Case {
    std::string name;
    std::string measure;  // answer to the coordinate script
    std::string move, press, release;
    std::string message;
    size_t commands;
  } cases[] = {
      {"empty text", evalText(R"("")"), kOk, kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 2},
      {"null value", kNullValue, kOk, kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 2},
      {"text null", evalText(R"("null")"), kOk, kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 2},
      {"text <nil>", evalText(R"("<nil>")"), kOk, kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 2},
      {"no box", ",\"result\":{\"result\":{\"type\":\"boolean\",\"value\":false}}", kOk, kOk, kOk,
       R"(cdp click: elemento "#s" no visible)", 2},
      {"exception", ",\"result\":{\"result\":{},\"exceptionDetails\":{\"text\":\"Uncaught\"}}", kOk, kOk, kOk,
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: excepcion JS: Uncaught)", 2},
      {"cdp error", cdpErr("gone"), kOk, kOk, kOk,
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: cdp Runtime.evaluate: error -32000: gone)", 2},
      {"bad coordinates", evalText(R"("\"{\"x\":null}\"")"), kOk, kOk, kOk,
       R"(cdp click: parsear coordenadas "{\"x\":null}": parsear valor "null": invalid syntax)", 2},
      {"move fails", point, cdpErr("no"), kOk, kOk,
       "cdp click: mousemove: cdp Input.dispatchMouseEvent: error -32000: no", 3},
      {"press fails", point, kOk, cdpErr("no"), kOk,
       "cdp click: mousedown: cdp Input.dispatchMouseEvent: error -32000: no", 4},
      {"release fails", point, kOk, kOk, cdpErr("no"),
       "cdp click: mouseup: cdp Input.dispatchMouseEvent: error -32000: no", 5},
  };
  for (const auto& k : cases) {
    int n = 0;
    FakeBrowser fake([&](const FakeBrowser::Command&) -> std::string {
      switch (++n) {
        case 1: return evalText(R"("")");
        case 2: return k.measure;
        case 3: return k.move;
        case 4: return k.press;
        default: return k.release;
      }
    });
    auto c = fake.connect();
    ASSERT_TRUE(c) << k.name;
    auto r = CdpClick(c.get(), "#s");
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_EQ(r.error().message(), k.message) << k.name;
    c.reset();
    EXPECT_EQ(fake.commands().size(), k.commands) << k.name;
  }
  auto r = CdpClick(nullptr, "#s");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click: conexion nula");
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
  FakeBrowser fake([&](const FakeBrowser::Command&) { return answer; });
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
  auto cmds = fake.commands();
  ASSERT_EQ(cmds.size(), 5u);  // nothing for the empty text
  // The options reach the script as its one argument, a JSON object literal.
  std::string payload =
      R"({"cs":false,"exact":true,"tag":"button, a","text":"say \"hi\" \u003c/script\u003e \\ \u2028\ufffd"})";
  EXPECT_TRUE(cmds[0].expression.ends_with("})(" + payload + ")")) << cmds[0].expression;
  EXPECT_TRUE(cmds[1].expression.ends_with(R"(})({"cs":false,"exact":false,"tag":"","text":"x"}))"))
      << cmds[1].expression;
}

TEST(CdpClickText, FindsThenClicksTheSelector) {
  struct Case {
    std::string name;
    std::string found;    // answer to the search
    std::string measure;  // answer to the coordinate script
    std::string message;  // "" for success
    size_t commands;
  } cases[] = {
      {"clicked", evalText(R"("#go")"), evalText(R"("{\"x\":3,\"y\":4}")"), "", 6},
      {"nowhere", evalText(R"("")"), kOk,
       R"(cdp click text: no se encontro elemento con texto "Ir \"ya\"" (tag="a" exact=true))", 1},
      {"search fails", cdpErr("gone"), kOk,
       "cdp click text: cdp find by text: cdp evaluate: cdp Runtime.evaluate: error -32000: gone", 1},
      {"click fails", evalText(R"("#go")"), kNullValue,
       R"(cdp click text: click sobre "#go": cdp click: elemento "#go" no encontrado en el DOM)", 3},
  };
  for (const auto& k : cases) {
    int n = 0;
    FakeBrowser fake([&](const FakeBrowser::Command&) -> std::string {
      switch (++n) {
        case 1: return k.found;
        case 3: return k.measure;
        default: return kOk;
      }
    });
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
    auto cmds = fake.commands();
    ASSERT_EQ(cmds.size(), k.commands) << k.name;
    for (size_t i = 1; i < cmds.size() && i < 3; i++) {
      EXPECT_TRUE(cmds[i].expression.ends_with(R"(})("#go"))")) << k.name;
    }
  }
  auto r = CdpClickText(nullptr, "x", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click text: conexion nula");
}

}  // namespace
}  // namespace brovik
