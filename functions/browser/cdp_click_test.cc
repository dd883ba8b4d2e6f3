/*
 * Checks coordinate parsing directly, and clicking, typing and text search through a CDPConn that
 * talks to a scripted peer. A test hands FakeBrowser a function that picks the answer to each
 * command, often by counting calls, so the order in which commands arrive decides which answer
 * each one gets. Parsed commands are recorded before they are answered, which lets a test compare
 * exact parameters and count how far a failed operation got. The connection has to be reset before
 * that record is read. Error texts are compared whole, so a change of wording in the code under
 * test shows up here.
 */
#include "functions/browser/cdp_click.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "functions/browser/cdp_find_by_text.h"
#include "functions/browser/test_peer.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// Pins down how lenient parseCoords is. Structure is treated loosely: missing braces, unquoted
// keys and pieces without a colon pass. Numbers are treated strictly: digits are needed on both
// sides of a decimal point, and hexadecimal, infinity and NaN are refused. A leading plus sign is
// accepted although JSON has none, so "+3E-2" reads as 0.03.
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
    // The comparison is exact on purpose: the parser has to give the same double as the compiler
    // does for the literal in the table, up to the largest finite value.
    EXPECT_EQ(r->x, c.x) << c.text;
    EXPECT_EQ(r->y, c.y) << c.text;
  }

  // The message quotes the piece of text that failed. In the second case the value is " nul"
  // because the blank after the colon is kept while the one before the closing brace is dropped. A
  // number too large is an error of its own kind, unlike 1e-400 above, which quietly becomes 0.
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
    // Stops the test here when there is no cause, since the next check dereferences the pointer.
    ASSERT_NE(r.error().cause(), nullptr) << c.text;
    EXPECT_EQ(r.error().cause()->message(), c.cause) << c.text;
  }
}

// A browser stand-in: answers every command with what `reply` gives for it
// (the text after the id, e.g. ,"result":{}) and records every command.
class FakeBrowser {
 public:
  // One received command, reduced to what the tests compare. The expression is copied out of
  // params so that script checks need not undo the JSON escaping; it is empty for commands that
  // carry none.
  struct Command {
    std::string method;
    std::string params;  // compact JSON with sorted keys; "" when absent
    std::string expression;
  };
  using Reply = std::function<std::string(const Command&)>;

  // The callback keeps a pointer to this object, so a FakeBrowser must stay where it was built for
  // as long as its peer runs.
  explicit FakeBrowser(Reply reply)
      : reply_(std::move(reply)), peer_([this](int fd) { serve(fd); }) {}

  std::unique_ptr<CDPConn> connect() { return testing::connectSession(peer_); }

  // The commands received; call after the connection is gone.
  std::vector<Command> commands() {
    // The lock covers the copy, because serve may append to the list while a connection is still
    // open.
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  // Plays the server side of one connection: it accepts the upgrade, then answers frame after
  // frame until a read comes back empty or a frame does not parse. Returning is the normal end,
  // which the client brings about by closing its connection.
  void serve(int fd) {
    testing::acceptWebSocket(fd);
    while (true) {
      std::string frame = testing::readClientFrame(fd);
      if (frame.empty()) return;
      auto doc = parseJson(std::string_view(frame));
      if (!doc) return;
      Command c;
      c.method = std::string(jsonStr(&doc->root, "method"));
      if (const JsonValue* p = doc->root.find("params")) {
        // The test's "?" marks parameters that could not be written back as JSON, so they differ
        // visibly from the empty text of a command without any.
        c.params = toJson(*p).value_or("?");
        c.expression = std::string(jsonStr(p, "expression"));
      }
      {
        // The lock is released before reply_ runs. Recording comes first, so a command that is
        // answered with an error still counts in the totals the tests expect.
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(c);
      }
      int64_t id = static_cast<int64_t>(jsonNum(&doc->root, "id"));
      // The reply text starts with a comma because it is spliced in after the id. For id 7 and kOk
      // the frame holds {"id":7,"result":{}}. Echoing the id is what lets the client match the
      // answer to its request.
      testing::sendAll(fd, testing::serverFrame("{\"id\":" + std::to_string(id) + reply_(c) + "}"));
    }
  }

  Reply reply_;
  std::mutex mu_;
  std::vector<Command> seen_;
  // Declared last so that reply_, mu_ and seen_ already exist when the peer is built with a
  // callback that uses them, and so that the peer is destroyed before they are.
  testing::TestPeer peer_;
};

// An evaluation answer carrying a text value, given as a JSON literal.
std::string evalText(std::string_view jsonLiteral) {
  // The literal brings its own quotes and escapes. Passing "#go" with its quotes gives a value of
  // #go, while a text that itself contains quotes needs them escaped once more.
  return ",\"result\":{\"result\":{\"type\":\"string\",\"value\":" + std::string(jsonLiteral) + "}}";
}
const std::string kOk = ",\"result\":{}";
// This is the answer of a script that evaluates to null, which differs from a script that returns
// the text "null"; the click tests cover both.
const std::string kNullValue = ",\"result\":{\"result\":{\"type\":\"object\",\"subtype\":\"null\",\"value\":null}}";
// The message goes in unescaped, so it must not contain quotes, backslashes or control characters.
std::string cdpErr(std::string_view msg) {
  return ",\"error\":{\"code\":-32000,\"message\":\"" + std::string(msg) + "\"}";
}

TEST(CdpClick, PressesAndReleasesAtThePointMeasuredBeforeTheScroll) {
  // Counts evaluations only, so the mouse events do not shift the numbering of the two scripts.
  int evals = 0;
  FakeBrowser fake([&](const FakeBrowser::Command& c) -> std::string {
    if (c.method != "Runtime.evaluate") return kOk;
    // The measurement comes back wrapped in quotes; the scroll fails.
    return ++evals == 1 ? evalText(R"("\"{\"x\":12.25,\"y\":7.5}\"")") : cdpErr("scroll refused");
  });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  // Packs the awkward cases into one selector: double quotes, a backslash, a newline, a control
  // character and a byte that is not valid UTF-8. The last one is expected as U+FFFD in the
  // literal, the others as escapes.
  std::string selector = "a[title=\"x\\y\"]\n\x07\xff";
  auto r = CdpClick(c.get(), selector);
  // The second evaluation was refused, yet the click is expected to succeed with the coordinates
  // of the first.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Closing the connection ends the peer's loop, so the list read next is complete.
  c.reset();
  auto cmds = fake.commands();
  ASSERT_EQ(cmds.size(), 4u);
  // The selector stands in both scripts as one JavaScript string literal.
  std::string literal = R"("a[title=\"x\\y\"]\n\x07\ufffd")";
  EXPECT_EQ(cmds[0].method, "Runtime.evaluate");
  EXPECT_NE(cmds[0].expression.find("document.querySelector(" + literal + ")"), std::string::npos)
      << cmds[0].expression;
  EXPECT_EQ(cmds[1].expression, "document.querySelector(" + literal + ").scrollIntoView({block:'center'})");
  EXPECT_EQ(cmds[2].method, "Input.dispatchMouseEvent");
  // Keys appear in sorted order because the recorder writes them that way, not because the client
  // sends them so.
  EXPECT_EQ(cmds[2].params, R"({"button":"left","clickCount":1,"type":"mousePressed","x":12.25,"y":7.5})");
  EXPECT_EQ(cmds[3].method, "Input.dispatchMouseEvent");
  EXPECT_EQ(cmds[3].params, R"({"button":"left","clickCount":1,"type":"mouseReleased","x":12.25,"y":7.5})");
}

// The commands column shows how far each click gets. A measurement that yields no usable point
// ends it after 1 command; a refused press makes 3 with the second script in between, and a
// refused release makes 4.
TEST(CdpClick, FailuresAndWhatIsSentBeforeThem) {
  struct Case {
    std::string name;
    std::string measure;  // answer to the coordinate script
    std::string press, release;
    std::string message;
    size_t commands;
  } cases[] = {
      {"empty text", evalText(R"("")"), kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 1},
      {"null value", kNullValue, kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 1},
      {"text null", evalText(R"("null")"), kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 1},
      {"text <nil>", evalText(R"("<nil>")"), kOk, kOk, R"(cdp click: elemento "#s" no encontrado en el DOM)", 1},
      {"exception", ",\"result\":{\"result\":{},\"exceptionDetails\":{\"text\":\"Uncaught\"}}", kOk, kOk,
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: excepcion JS: Uncaught)", 1},
      {"cdp error", cdpErr("gone"), kOk, kOk,
       R"(cdp click: obtener coordenadas de "#s": cdp evaluate: cdp Runtime.evaluate: error -32000: gone)", 1},
      {"bad coordinates", evalText(R"("\"{\"x\":null}\"")"), kOk, kOk,
       R"(cdp click: parsear coordenadas "{\"x\":null}": parsear valor "null": invalid syntax)", 1},
      {"press fails", evalText(R"("{\"x\":1,\"y\":2}")"), cdpErr("no"), kOk,
       "cdp click: mousedown: cdp Input.dispatchMouseEvent: error -32000: no", 3},
      {"release fails", evalText(R"("{\"x\":1,\"y\":2}")"), kOk, cdpErr("no"),
       "cdp click: mouseup: cdp Input.dispatchMouseEvent: error -32000: no", 4},
  };
  for (const auto& k : cases) {
    // Declared before the fake because the callback holds a reference to it; locals are destroyed
    // in reverse order, so the counter outlives its user.
    int n = 0;
    FakeBrowser fake([&](const FakeBrowser::Command&) -> std::string {
      // Answers go by position: first the measurement, then the second script, which gets an empty
      // text, then the press, and the release after that.
      switch (++n) {
        case 1: return k.measure;
        case 2: return evalText(R"("")");
        case 3: return k.press;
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
  // and a truncated three-byte sequence followed by a valid letter.
  auto r = CdpTypeText(c.get(), "h\xc3\xa9\xff\n\xf0\x9f\x98\x80\xe2\x82z");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  c.reset();
  // The sixth and seventh entries come from the truncated sequence: its two bytes, e2 and 82, each
  // turn into a U+FFFD of their own instead of sharing one. The four bytes of the emoji stay
  // together as one character.
  std::vector<std::string> chars = {"h", "\xc3\xa9", "\xef\xbf\xbd", "\n", "\xf0\x9f\x98\x80", "\xef\xbf\xbd",
                                    "\xef\xbf\xbd", "z"};
  auto cmds = fake.commands();
  // Eight characters make 16 commands, with the press for character i at index 2i and its release
  // at 2i+1.
  ASSERT_EQ(cmds.size(), chars.size() * 2);
  for (size_t i = 0; i < chars.size(); i++) {
    std::string lit;
    appendJsonString(lit, chars[i]);
    EXPECT_EQ(cmds[2 * i].method, "Input.dispatchKeyEvent");
    // The press carries the text to insert and the release only names the key, so a character is
    // entered once.
    EXPECT_EQ(cmds[2 * i].params, "{\"key\":" + lit + ",\"text\":" + lit + ",\"type\":\"keyDown\"}") << i;
    EXPECT_EQ(cmds[2 * i + 1].method, "Input.dispatchKeyEvent");
    EXPECT_EQ(cmds[2 * i + 1].params, "{\"key\":" + lit + ",\"type\":\"keyUp\"}") << i;
  }
}

// The input is h, e-acute, newline, x. Commands 1 and 2 belong to h, 3 and 4 to e-acute, and 5 is
// the press of the newline, which the message shows escaped as \n.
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
    // The refused command is recorded too, so the total equals its position, and a larger total
    // would mean that typing went on after the error.
    EXPECT_EQ(fake.commands().size(), static_cast<size_t>(k.failAt));
  }
  auto r = CdpTypeText(nullptr, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp type text: conexion nula");
}

TEST(CdpFindByText, PayloadAndAnswer) {
  // The callback reads this variable through a reference, so each assignment below sets the answer
  // for the calls that follow it.
  std::string answer;
  FakeBrowser fake([&](const FakeBrowser::Command&) { return answer; });
  auto c = fake.connect();
  ASSERT_TRUE(c);

  answer = evalText(R"(" \n#send\t ")");
  // The members are, in order, the tag selector, exact matching and case sensitivity, as the
  // payload checked at the end shows.
  FindByTextOpts opts{"button, a", true, false};
  auto r = CdpFindByText(c.get(), "say \"hi\" </script> \\ \xe2\x80\xa8\xff", opts);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Blanks around the answer are trimmed, so the selector can go straight into a click.
  EXPECT_EQ(*r, "#send");

  // Null and blank answers mean no match.
  for (const std::string& a : {kNullValue, evalText(R"("  ")"), evalText(R"("<nil>")")}) {
    answer = a;
    auto none = CdpFindByText(c.get(), "x", {});
    ASSERT_TRUE(none.has_value()) << a;
    EXPECT_EQ(*none, "") << a;
  }

  // A script that throws is reported as an error, unlike a search that merely finds nothing, which
  // succeeds with an empty text.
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
  // One search with options, three without a match and one that throws make 5.
  ASSERT_EQ(cmds.size(), 5u);  // nothing for the empty text
  // The options reach the script as one JSON object literal.
  std::string payload =
      R"({"text":"say \"hi\" \u003c/script\u003e \\ \u2028\ufffd","tag":"button, a","exact":true,"cs":false})";
  EXPECT_NE(cmds[0].expression.find("var P=" + payload + ";"), std::string::npos) << cmds[0].expression;
  EXPECT_NE(cmds[1].expression.find(R"(var P={"text":"x","tag":"","exact":false,"cs":false};)"), std::string::npos);
}

// A full run takes 5 commands: the search, the two scripts of the click, the press and the
// release. A search that finds nothing or fails ends after 1, and an element that has vanished by
// the time it is measured ends after 2.
TEST(CdpClickText, FindsThenClicksTheSelector) {
  struct Case {
    std::string name;
    std::string found;    // answer to the search
    std::string measure;  // answer to the coordinate script
    std::string message;  // "" for success
    size_t commands;
  } cases[] = {
      {"clicked", evalText(R"("#go")"), evalText(R"("{\"x\":3,\"y\":4}")"), "", 5},
      {"nowhere", evalText(R"("")"), kOk,
       R"(cdp click text: no se encontro elemento con texto "Ir \"ya\"" (tag="a" exact=true))", 1},
      {"search fails", cdpErr("gone"), kOk,
       "cdp click text: cdp find by text: cdp evaluate: cdp Runtime.evaluate: error -32000: gone", 1},
      {"click fails", evalText(R"("#go")"), kNullValue,
       R"(cdp click text: click sobre "#go": cdp click: elemento "#go" no encontrado en el DOM)", 2},
  };
  for (const auto& k : cases) {
    int n = 0;
    FakeBrowser fake([&](const FakeBrowser::Command&) -> std::string {
      switch (++n) {
        case 1: return k.found;
        case 2: return k.measure;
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
    if (cmds.size() >= 2) {
      // The selector found by the search has to reach the click script unchanged.
      EXPECT_NE(cmds[1].expression.find(R"(document.querySelector("#go"))"), std::string::npos) << k.name;
    }
  }
  auto r = CdpClickText(nullptr, "x", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp click text: conexion nula");
}

}  // namespace
}  // namespace brovik
