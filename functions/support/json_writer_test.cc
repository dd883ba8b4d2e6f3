/*
 * Compares the writer's output with exact expected texts, since escaping, number form and layout
 * are all meant to be byte for byte. Strings and numbers are tested first through tables of input
 * and wanted text. The same sample document is then written compact and indented, and whole trees
 * go through value and toJson. The remaining tests check that a failed write leaves the writer
 * usable and that a large document comes out complete.
 */
#include "functions/support/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace brovik {
namespace {

using namespace std::string_view_literals;
using V = JsonValue;

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

TEST(JsonString, EscapesLikeGoEncodingJson) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain ASCII text", R"("plain ASCII text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x00\x01\x1f\x0b"sv, R"("\u0000\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2027\u2028\u2029\u202a", "\"\u2027\\u2028\\u2029\u202a\""},
      {"é日本\U0001F600\u00AD\uE000\uFFFD", "\"é日本\U0001F600\u00AD\uE000\uFFFD\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xafz\xf4\x90\x80\x80", R"("\ufffd\ufffdz\ufffd\ufffd\ufffd\ufffd")"},
      {"\xf0\x9f\x98\xc3\xa9", "\"\\ufffd\\ufffd\\ufffdé\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.want;
}

TEST(JsonString, AppendsToExistingText) {
  std::string out = "x=";
  appendJsonString(out, "y");
  EXPECT_EQ(out, R"(x="y")");
}

TEST(JsonNumber, ShortestDigitsWithGoExponentRules) {
  struct Case {
    double in;
    const char* want;
  };
  // Both edges of the plain notation are here: 0.000001 and 1e20 are written out, 1e-7 and 1e21
  // take an exponent. 0.1 + 0.2 needs all 17 digits, and 5e-324 and 1.7976931348623157e+308 are
  // the smallest and largest positive doubles.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {80, "80"},
      {-3, "-3"},
      {120.5, "120.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {123456789012, "123456789012"},
      {1e20, "100000000000000000000"},
      {1153282451082217000.0, "1153282451082217000"},  // not the exact ...216960
      {-2.573747988081042e+20, "-257374798808104200000"},
      {1e21, "1e+21"},
      {1.2345e22, "1.2345e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    ASSERT_TRUE(w.number(c.in).has_value()) << c.want;
    EXPECT_EQ(w.text(), c.want);
  }
}

TEST(JsonNumber, NonFiniteFailsAndWritesNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* msg;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {inf, "json: unsupported value: +Inf"},
      {-inf, "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.beginArray();
    w.integer(1);
    // The failed call sits between two good ones: a comma or count left behind by it would show up
    // in [1,2].
    auto st = w.number(c.in);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.msg);
    w.integer(2);
    w.endArray();
    EXPECT_EQ(w.text(), "[1,2]");

    // Here the number lies two containers deep, and its message must come through toJson
    // unchanged.
    auto r = toJson(V::object({{"a", V::array({V::number(c.in)})}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.msg);
  }
}

// Writes the same document through the member-by-member calls.
void writeSample(JsonWriter& w) {
  // The sample has an empty object, an empty array inside an array and a key that needs escaping,
  // so that both layouts meet their special cases. ASSERT_TRUE returns from the function on
  // failure, which is why it must be void.
  w.beginObject();
  w.key("a");
  w.integer(1);
  w.key("b");
  w.beginArray();
  // The smallest int64_t is written as a subtraction because 9223372036854775808 alone does not
  // fit the type.
  w.integer(-9223372036854775807 - 1);
  w.string("x<y");
  w.boolean(true);
  w.null();
  ASSERT_TRUE(w.number(0.5).has_value());
  w.endArray();
  w.key("empty");
  w.beginObject();
  w.endObject();
  w.key("nested");
  w.beginArray();
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.key("k\n");
  w.boolean(false);
  w.endObject();
  w.endArray();
  w.endObject();
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  JsonWriter w;
  writeSample(w);
  EXPECT_EQ(w.text(),
            R"({"a":1,"b":[-9223372036854775808,"x\u003cy",true,null,0.5],"empty":{},)"
            R"("nested":[[],{"k\n":false}]})");
}

TEST(JsonWriter, IndentedMatchesMarshalIndent) {
  JsonWriter w(2);
  writeSample(w);
  // Each level adds two spaces, and a closing bracket returns to the indent of the line that
  // opened it. The empty containers stay on one line.
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    -9223372036854775808,\n"
            "    \"x\\u003cy\",\n"
            "    true,\n"
            "    null,\n"
            "    0.5\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"nested\": [\n"
            "    [],\n"
            "    {\n"
            "      \"k\\n\": false\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  struct Case {
    JsonValue in;
    int indent;
    const char* want;
  };
  // V() is Null. The nested empty containers are written both compact and indented, and the last
  // case uses indent 4 to show that the step follows the constructor's argument.
  const Case cases[] = {
      {V(), 2, "null"},
      {V::string("s"), 2, R"("s")"},
      {V::array(JsonArray{}), 2, "[]"},
      {V::object(JsonObject{}), 2, "{}"},
      {V::array({V::number(1)}), 2, "[\n  1\n]"},
      {V::array({V::array(JsonArray{}), V::object(JsonObject{})}), 0, "[[],{}]"},
      {V::array({V::array(JsonArray{}), V::object(JsonObject{})}), 2, "[\n  [],\n  {}\n]"},
      {V::object({{"a", V::number(1)}, {"b", V::array({V::number(1)})}}), 2,
       "{\n  \"a\": 1,\n  \"b\": [\n    1\n  ]\n}"},
      {V::array({V::number(1)}), 4, "[\n    1\n]"},
  };
  for (const Case& c : cases) {
    JsonWriter w(c.indent);
    ASSERT_TRUE(w.value(c.in, true).has_value()) << c.want;
    EXPECT_EQ(w.text(), c.want);
  }
}

TEST(JsonWriter, ValueKeepsOrderOrSortsWithLastDuplicateWinning) {
  // The key a appears twice with different kinds of value, and the second value has its own keys
  // out of order.
  const V obj = V::object({
      {"b", V::number(1)},
      {"a", V::number(2)},
      {"é", V::number(3)},
      {"a", V::object({{"z", V()}, {"y", V()}})},
      {"B", V::number(4)},
  });
  JsonWriter asIs;
  ASSERT_TRUE(asIs.value(obj, false).has_value());
  // Unsorted output keeps both members called a, in place.
  EXPECT_EQ(asIs.text(), R"({"b":1,"a":2,"é":3,"a":{"z":null,"y":null},"B":4})");

  auto sorted = toJson(obj);
  ASSERT_TRUE(sorted.has_value());
  // Only the later a is left, and the inner object is sorted as well. Keys compare as unsigned
  // bytes: B is 42, a is 61, b is 62, and é starts with c3, so it comes last.
  EXPECT_EQ(*sorted, R"({"B":4,"a":{"y":null,"z":null},"b":1,"é":3})");
}

TEST(JsonWriter, FailedValueLeavesDocumentWritable) {
  for (int indent : {0, 2}) {
    JsonWriter w(indent);
    w.beginObject();
    w.key("ok");
    w.integer(1);
    w.key("bad");
    // The 1 is written before the NaN fails, with an object and an array open inside the outer
    // object. All of that has to be taken back, text and levels alike.
    const V bad = V::object({{"x", V::array({V::number(1), V::number(std::nan(""))})}});
    ASSERT_FALSE(w.value(bad, true).has_value());
    // The key stays; a replacement value completes the member.
    w.null();
    w.endObject();
    EXPECT_EQ(w.text(), indent ? "{\n  \"ok\": 1,\n  \"bad\": null\n}" : R"({"ok":1,"bad":null})");
  }
}

TEST(JsonWriter, LargeIndentedDocument) {
  // A HAR-sized document: many entries with long texts needing escapes.
  std::string body(4096, 'a');
  // These three bytes grow when escaped, the quote and the newline by one byte each and < by five,
  // so a body takes more than 4096 bytes in the output.
  body[100] = '"';
  body[2000] = '\n';
  body[3000] = '<';
  JsonWriter w(2);
  w.beginObject();
  w.key("entries");
  w.beginArray();
  for (int i = 0; i < 300; ++i) {
    w.beginObject();
    w.key("id");
    w.integer(i);
    w.key("text");
    w.string(body);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  const std::string& out = w.text();
  EXPECT_GT(out.size(), 300u * 4096);
  // The last entry's text, its brace, the array and the outer object all have to close at their
  // own indents, with no newline at the end.
  EXPECT_TRUE(out.ends_with("a\"\n    }\n  ]\n}"));
  EXPECT_NE(out.find("\"id\": 299,"), std::string::npos);
  // The quote at index 100 has exactly 100 letters before it: 99 from the string and one from the
  // literal.
  EXPECT_NE(out.find(std::string(99, 'a') + "a\\\"a"), std::string::npos);
}

}  // namespace
}  // namespace brovik
