// The text form of evaluation results and exceptions.

#include "functions/page/evaluate.h"

#include <gtest/gtest.h>

#include <string>

#include "functions/page/fake_browser.h"

namespace brovik {
namespace {

using testing::FakeBrowser;

// Each case is the evaluation's answer (after the id) and what comes of it:
// the text, or "error: " and the message.
struct Case {
  std::string answer;
  std::string want;
};

// One browser and one connection serve all the cases. The fake's function holds `answer` by
// reference, so assigning it changes the next reply; this works because CdpEvaluate waits for its
// answer before the loop goes on. It returns void, as ASSERT_TRUE requires.
void check(const Case* begin, const Case* end) {
  std::string answer;
  FakeBrowser fake([&](const FakeBrowser::Command&) { return answer; });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  for (const Case* k = begin; k != end; ++k) {
    answer = k->answer;
    auto r = CdpEvaluate(c.get(), "x");
    // Both outcomes become one string, so a case can expect a text or an error without a second
    // field.
    EXPECT_EQ(r ? std::string(r->str()) : "error: " + r.error().message(), k->want) << k->answer;
  }
}

// Two results are nested: the outer one is the command's answer, the inner one the remote object
// that evalResult returns. The leading comma joins it to the id the fake writes first.
std::string result(std::string_view members) {
  return ",\"result\":{\"result\":{" + std::string(members) + "}}";
}
// Puts a result next to the exception, so these cases also show that the exception is preferred.
// An empty `exception` leaves that member out. Both texts go in unescaped, so they must already be
// fit for JSON.
std::string thrown(std::string_view text, std::string_view exception) {
  return ",\"result\":{\"result\":{\"type\":\"object\"},\"exceptionDetails\":{\"text\":\"" + std::string(text) +
         "\",\"lineNumber\":0" + (exception.empty() ? "" : ",\"exception\":" + std::string(exception)) + "}}";
}

// The rows follow evalAnswer's order of choice: a value, then a number given as text, then the
// type. An object with none of them gives an empty text, and null is written "<nil>" in this form.
TEST(CdpEvaluate, ValuesAndNumbersJsonCannotHold) {
  const Case cases[] = {
      {result(R"("type":"number","value":3,"description":"3")"), "3"},
      {result(R"("type":"number","unserializableValue":"Infinity","description":"Infinity")"), "Infinity"},
      {result(R"("type":"number","unserializableValue":"-Infinity","description":"-Infinity")"), "-Infinity"},
      {result(R"("type":"number","unserializableValue":"NaN","description":"NaN")"), "NaN"},
      {result(R"("type":"number","unserializableValue":"-0","description":"-0")"), "-0"},
      {result(R"("type":"bigint","unserializableValue":"42n","description":"42n")"), "42n"},
      {result(R"("type":"undefined")"), "undefined"},
      {result(R"("type":"function","className":"Function","description":"function f() {}")"), "function"},
      {result(R"J("type":"symbol","description":"Symbol(s)")J"), "symbol"},
      {result(R"("type":"object","subtype":"null","value":null)"), "<nil>"},
      {result(""), ""},
  };
  check(std::begin(cases), std::end(cases));
}

// The last row has `true` where the details should be an object. It is not null, so it still
// counts as an exception, but there is nothing to read from it and the message ends after the
// prefix.
TEST(CdpEvaluate, ExceptionsKeepWhatWasThrown) {
  const std::string prefix = "error: cdp evaluate: excepcion JS: ";
  const Case cases[] = {
      // An error object: the first line of its description, not the stack.
      {thrown("Uncaught",
              R"({"type":"object","subtype":"error","className":"ReferenceError","description":"ReferenceError: notDefinedThing is not defined\n    at <anonymous>:1:1"})"),
       prefix + "Uncaught ReferenceError: notDefinedThing is not defined"},
      // Primitives: the text form of the value.
      {thrown("Uncaught", R"({"type":"string","value":"qwerty"})"), prefix + "Uncaught qwerty"},
      {thrown("Uncaught", R"({"type":"object","subtype":"null","value":null})"), prefix + "Uncaught <nil>"},
      {thrown("Uncaught (in promise)", R"({"type":"number","value":7,"description":"7"})"),
       prefix + "Uncaught (in promise) 7"},
      {thrown("Uncaught", R"({"type":"number","unserializableValue":"NaN"})"), prefix + "Uncaught NaN"},
      // The browser's line already ends with it.
      {thrown("Uncaught (in promise) Error: x", R"({"type":"object","subtype":"error","description":"Error: x\n    at <anonymous>:1:16"})"),
       prefix + "Uncaught (in promise) Error: x"},
      {thrown("Uncaught", R"({"type":"string","value":"Uncaught"})"), prefix + "Uncaught"},
      // A line that merely ends in the same letters still gets it.
      {thrown("Uncaught", R"({"type":"string","value":"t"})"), prefix + "Uncaught t"},
      // Nothing to add.
      {thrown("Uncaught", R"({"type":"undefined"})"), prefix + "Uncaught"},
      {thrown("Uncaught", R"({"type":"string","value":""})"), prefix + "Uncaught"},
      {thrown("Uncaught", ""), prefix + "Uncaught"},
      {thrown("", R"({"type":"string","value":"solo"})"), prefix + "solo"},
      {",\"result\":{\"exceptionDetails\":true}", prefix},
  };
  check(std::begin(cases), std::end(cases));
}

// --json: primitives written here as JSON.stringify writes them; objects
// by the page's own JSON.stringify, their reference released afterwards.
TEST(CdpEvaluateJson, ValuesAsJavaScriptWritesThem) {
  // A row with an empty `stringified` is one that must be settled by the first answer alone; the
  // checks at the end of the loop depend on that.
  struct Case {
    std::string answer;       // to Runtime.evaluate
    std::string stringified;  // to Runtime.callFunctionOn
    std::string want;         // "-" for nothing
  } cases[] = {
      {result(R"("type":"number","value":1000000,"description":"1000000")"), "", "1000000"},
      {result(R"("type":"number","value":1e21)"), "", "1e+21"},
      {result(R"("type":"number","value":1.5e-7)"), "", "1.5e-7"},
      {result(R"("type":"number","value":0.1)"), "", "0.1"},
      {result(R"("type":"boolean","value":false)"), "", "false"},
      {result(R"("type":"object","subtype":"null","value":null)"), "", "null"},
      // Only quotes, backslashes and control characters are escaped.
      {result(R"("type":"string","value":"a\"b\\c\n\u0001<&>\u2028é")"), "", "\"a\\\"b\\\\c\\n\\u0001<&>\u2028é\""},
      {result(R"("type":"undefined")"), "", "-"},
      {result(R"("type":"number","unserializableValue":"-0")"), "", "\"-0\""},
      {result(R"("type":"bigint","unserializableValue":"42n")"), "", "\"42n\""},
      {result(R"("type":"object","className":"Object","objectId":"7.1.2")"),
       R"(,"result":{"result":{"type":"string","value":"{\"a\":[1,\"\u003cx\u003e\"]}"}})", "{\"a\":[1,\"<x>\"]}"},
      // A function, or a toJSON that gives undefined.
      {result(R"("type":"function","objectId":"7.1.3")"), R"(,"result":{"result":{"type":"undefined"}})", "-"},
  };
  for (const auto& c : cases) {
    // A new browser for each row, so that its list of commands holds that row's and no others.
    FakeBrowser fake([&](const FakeBrowser::Command& cmd) -> std::string {
      if (cmd.method == "Runtime.evaluate") return c.answer;
      if (cmd.method == "Runtime.callFunctionOn") return c.stringified;
      return testing::kOk;
    });
    {
      auto conn = fake.connect();
      ASSERT_TRUE(conn);
      auto r = CdpEvaluateJson(conn.get(), "x");
      ASSERT_TRUE(r.has_value()) << c.answer << ": " << r.error().message();
      // The "-" stands for none, which keeps undefined apart from a null, whose text is "null".
      EXPECT_EQ(r->value_or("-"), c.want) << c.answer;
    }
    std::vector<std::string> methods;
    for (const auto& cmd : fake.commands()) methods.push_back(cmd.method + " " + cmd.params);
    ASSERT_FALSE(methods.empty());
    // returnByValue is false and the group is named, which is how evaluate asks for a reference.
    // The names appear in alphabetical order, not in the order the code adds them.
    EXPECT_EQ(methods[0],
              R"(Runtime.evaluate {"awaitPromise":true,"expression":"x","objectGroup":"brovik-json","returnByValue":false,"userGesture":true})");
    // Object rows need exactly three commands, in this order: the evaluation, the call on the
    // object, and the release of the group. The id is picked by looking for "7.1.2" in the answer
    // and otherwise taken as "7.1.3", so a row with another id has to be added to that choice.
    if (!c.stringified.empty()) {
      EXPECT_EQ(methods, (std::vector<std::string>{
                             methods[0],
                             "Runtime.callFunctionOn {\"functionDeclaration\":\"function() {\\n  \\\"use strict\\\";\\n  "
                             "return JSON.stringify(this);\\n}\",\"objectId\":\"" +
                                 std::string(c.answer.find("7.1.2") != std::string::npos ? "7.1.2" : "7.1.3") +
                                 "\",\"returnByValue\":true}",
                             R"(Runtime.releaseObjectGroup {"objectGroup":"brovik-json"})",
                         }))
          << c.answer;
    } else {
      // Primitives, null among them, leave no reference behind, so there is neither a call nor a
      // release.
      EXPECT_EQ(methods.size(), 1u) << c.answer;
    }
  }
}

}  // namespace
}  // namespace brovik
