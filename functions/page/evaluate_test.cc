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

void check(const Case* begin, const Case* end) {
  std::string answer;
  FakeBrowser fake([&](const FakeBrowser::Command&) { return answer; });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  for (const Case* k = begin; k != end; ++k) {
    answer = k->answer;
    auto r = CdpEvaluate(c.get(), "x");
    EXPECT_EQ(r ? std::string(r->str()) : "error: " + r.error().message(), k->want) << k->answer;
  }
}

std::string result(std::string_view members) {
  return ",\"result\":{\"result\":{" + std::string(members) + "}}";
}
std::string thrown(std::string_view text, std::string_view exception) {
  return ",\"result\":{\"result\":{\"type\":\"object\"},\"exceptionDetails\":{\"text\":\"" + std::string(text) +
         "\",\"lineNumber\":0" + (exception.empty() ? "" : ",\"exception\":" + std::string(exception)) + "}}";
}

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

}  // namespace
}  // namespace brovik
