/*
 * Runs parseJson and reads the results back through doc->root, covering what each kind decodes to,
 * which texts are refused, and how long values and views last. The tests pass a std::string_view,
 * which picks the copying overload, so each document owns its own buffer and the input stays
 * untouched. The later tests turn on that ownership: arrays, objects, keys and texts may lie in
 * the document's storage, so what is moved or copied out depends on who still holds it.
 */
#include "functions/support/json_parse.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace brovik {
namespace {

TEST(JsonParse, DecodesEveryKind) {
  auto doc = parseJson(std::string_view(
      R"({"s":"plain","e":"a\"b\\c\n\u00e9\ud83d\ude00","n":-1.5e3,"i":42,"t":true,"f":false,)"
      R"("z":null,"a":[1,"x",[]],"o":{"k":{}}})"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const JsonValue& r = doc->root;
  ASSERT_TRUE(r.isObject());
  EXPECT_EQ(jsonStr(&r, "s"), "plain");
  EXPECT_EQ(jsonStr(&r, "e"), "a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(jsonNum(&r, "n"), -1500);
  EXPECT_EQ(jsonNum(&r, "i"), 42);
  EXPECT_TRUE(r.find("t")->asBool());
  EXPECT_TRUE(r.find("f")->isBool());
  EXPECT_TRUE(r.find("z")->isNull());
  ASSERT_EQ(r.find("a")->asArray().size(), 3u);
  EXPECT_EQ(r.find("a")->asArray()[1].asString(), "x");
  EXPECT_TRUE(r.find("a")->asArray()[2].isArray());
  ASSERT_NE(jsonObj(&r, "o"), nullptr);
  EXPECT_NE(jsonObj(jsonObj(&r, "o"), "k"), nullptr);
  // From here the readers are asked for the wrong kind, or given no object at all, and must answer
  // empty instead of failing.
  EXPECT_EQ(jsonObj(&r, "s"), nullptr);
  EXPECT_EQ(jsonStr(&r, "n"), "");
  EXPECT_EQ(jsonNum(&r, "s"), 0);
  EXPECT_EQ(jsonStr(nullptr, "s"), "");
}

TEST(JsonParse, LoneSurrogatesBecomeReplacementCharacter) {
  auto doc = parseJson(std::string_view(R"(["\ud800x","\udc00","\ud800\u0041"])"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const auto& a = doc->root.asArray();
  EXPECT_EQ(a[0].asString(), "\xef\xbf\xbdx");
  EXPECT_EQ(a[1].asString(), "\xef\xbf\xbd");
  EXPECT_EQ(a[2].asString(), "\xef\xbf\xbd" "A");
}

// Both members stay in the object; the last one wins because find searches from the back.
TEST(JsonParse, RepeatedKeyReadsAsLast) {
  auto doc = parseJson(std::string_view(R"({"a":1,"a":2})"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(jsonNum(&doc->root, "a"), 2);
}

TEST(JsonParse, ScalarRoots) {
  struct Case {
    const char* text;
    JsonValue::Kind kind;
  } cases[] = {
      {"\"x\"", JsonValue::Kind::String}, {"3", JsonValue::Kind::Number},
      {"true", JsonValue::Kind::Bool},    {"null", JsonValue::Kind::Null},
      {" [] ", JsonValue::Kind::Array},   {"{}", JsonValue::Kind::Object},
  };
  for (const auto& c : cases) {
    auto doc = parseJson(std::string_view(c.text));
    ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error().message();
    EXPECT_EQ(doc->root.kind(), c.kind) << c.text;
  }
}

// Without firstValueOnly the whole text must be one value, so "[1] [2]" fails although each half
// is good JSON. The list also holds an unknown escape, a byte that is not UTF-8 and a number with
// a leading zero.
TEST(JsonParse, RejectsMalformedInput) {
  const char* bad[] = {"", "   ", "{", "[1,]", "{\"a\" 1}", "nul", "tru", "\"abc",
                       "{\"a\":1} x", "[1] [2]", "\"\\x\"", "\"\xff\"", "01", "{\"a\":}"};
  for (const char* text : bad) {
    auto doc = parseJson(std::string_view(text));
    EXPECT_FALSE(doc.has_value()) << "accepted: " << text;
  }
}

TEST(JsonParse, FirstValueOnlyIgnoresTrailingText) {
  // The bracket scan ends the first value after 12 bytes, so the parser is not handed the garbage
  // behind it.
  auto doc = parseJson(std::string_view("[{\"id\":\"a\"}]\n garbage"), true);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(jsonStr(&doc->root.asArray()[0], "id"), "a");
}

// One text is plain and one escaped, so both ways of making a view are checked. Growing the vector
// may move the documents again, which must not move the buffer they point into.
TEST(JsonParse, ViewsSurviveMovesOfTheDocument) {
  std::string big(100000, 'q');
  std::string text = "{\"k\":\"" + big + "\",\"e\":\"\\n\"}";
  auto doc = parseJson(std::string_view(text));
  ASSERT_TRUE(doc.has_value());
  JsonDoc moved = std::move(*doc);
  std::vector<JsonDoc> v;
  v.push_back(std::move(moved));
  v.resize(10);
  EXPECT_EQ(jsonStr(&v[0].root, "k"), big);
  EXPECT_EQ(jsonStr(&v[0].root, "e"), "\n");
}

// The brackets balance, so the depth alone is the reason for the refusal.
TEST(JsonParse, DeepNestingFailsWithoutCrashing) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(parseJson(std::string_view(deep)).has_value());
}

TEST(JsonParse, TextsOfAnOwnedDocumentAreWritable) {
  auto doc = parseJson(std::string_view(R"({"data":"QUJD","esc":"a\nb"})"));
  ASSERT_TRUE(doc.has_value());
  std::string_view data = jsonStr(&doc->root, "data");
  std::span<char> w = writableText(*doc, data);
  ASSERT_EQ(w.size(), 4u);
  w[0] = 'X';
  EXPECT_EQ(jsonStr(&doc->root, "data"), "XUJD");
  // An escaped text is decoded in place within the same buffer, so it is writable too, at its
  // decoded length of 3 bytes.
  EXPECT_EQ(writableText(*doc, jsonStr(&doc->root, "esc")).size(), 3u);
  std::string other = "elsewhere";
  EXPECT_TRUE(writableText(*doc, other).empty());
  // The copy shares the storage, which raises its use count to 2; writing would then change the
  // other document's texts as well.
  JsonDoc shared = *doc;
  EXPECT_TRUE(writableText(*doc, data).empty());
}

// parseNumber reads integers of up to 15 digits directly, the sign not counted, and leaves longer
// ones to std::from_chars; the cases lie on both sides of that limit. 9007199254740993 is 2^53 +
// 1, which no double can hold.
TEST(JsonParse, NumbersReadAsTheNearestDouble) {
  const char* cases[] = {"0", "-0", "7", "-42", "999999999999999", "-999999999999999", "1000000000000000",
                         "9007199254740993", "12345678901234567890", "1.5", "-1e-3", "1E2", "0.1", "5e-324"};
  for (const char* c : cases) {
    auto doc = parseJson(std::string_view(c));
    ASSERT_TRUE(doc.has_value()) << c;
    double want;
    std::from_chars(c, c + std::strlen(c), want);
    double got = doc->root.asNumber();
    // Compared by bytes, since == would take -0 and 0 for equal.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c << ": " << got;
  }
  EXPECT_TRUE(std::signbit(parseJson(std::string_view("[-0]"))->root.asArray()[0].asNumber()));
}

// The arrays and objects of a decoded document lie in its storage: what is
// copied out, taken out with the storage or added later must stay sound
// when the document goes (ASan tells).
TEST(JsonParse, ValuesOfADocumentOutliveItWhenCopiedOrTakenWithTheStorage) {
  const char* text = R"({"id":3,"result":{"a":[1,2,[3]],"o":{"k":[4,{"n":5}]}},"other":[6]})";
  JsonValue copy;
  JsonDoc taken;
  {
    auto doc = parseJson(std::string_view(text));
    ASSERT_TRUE(doc.has_value());
    copy = *jsonObj(&doc->root, "result");
    // As a CDP answer's result is taken out of its message.
    taken.storage = doc->storage;
    // Moving keeps the items in the arena, so taken must hold the storage as well.
    taken.root = std::move(doc->root.mutableObject()[1].value);
    EXPECT_TRUE(doc->root.asObject()[1].value.isNull());
    // The grown member list draws on the document's arena, while the added array's items are on
    // the heap and need their destructors run.
    doc->root.mutableObject().push_back({"added", JsonValue::array({JsonValue::number(7)})});
    doc->root.mutableObject()[2].value.mutableArray().push_back(JsonValue::object({{"x", JsonValue::number(8)}}));
    EXPECT_EQ(jsonNum(&doc->root.find("other")->asArray()[1], "x"), 8);
    EXPECT_EQ(doc->root.find("added")->asArray()[0].asNumber(), 7);
  }
  // The copy has its own arrays, but its keys still view the first document's text, which
  // taken.storage keeps alive here.
  for (const JsonValue* v : {&copy, &taken.root}) {
    ASSERT_TRUE(v->isObject());
    EXPECT_EQ(v->find("a")->asArray()[2].asArray()[0].asNumber(), 3);
    EXPECT_EQ(jsonNum(&jsonObj(v, "o")->find("k")->asArray()[1], "n"), 5);
  }
  // A document replaced by another lets its values go before its storage.
  taken = *parseJson(std::string_view(R"({"b":[[9]]})"));
  // The first document's storage went with that assignment: from here copy may be destroyed but
  // not searched.
  EXPECT_EQ(taken.root.find("b")->asArray()[0].asArray()[0].asNumber(), 9);
  taken = JsonDoc();
  EXPECT_TRUE(taken.root.isNull());
}

// Each bad text breaks off inside nested arrays and objects; the good parse that follows would
// show anything carried over.
TEST(JsonParse, AFailedParseLeavesNothingBehind) {
  const char* bad[] = {R"({"a":[{"b":[1,2,{"c":[3]}]},x]})", R"([[[{"k":[1,{"m":2}]},[4,]]]])",
                       R"({"a":{"b":{"c":[1,2,3],"d":)"};
  for (const char* text : bad) {
    EXPECT_FALSE(parseJson(std::string_view(text)).has_value()) << text;
    auto good = parseJson(std::string_view(R"({"x":[{"y":[1,2]},{"z":3}]})"));
    ASSERT_TRUE(good.has_value()) << text;
    EXPECT_EQ(good->root.find("x")->asArray()[0].find("y")->asArray()[1].asNumber(), 2) << text;
  }
}

}  // namespace
}  // namespace brovik
