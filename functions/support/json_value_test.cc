#include "functions/support/json_value.h"

#include <gtest/gtest.h>

#include <utility>

namespace brovik {
namespace {

JsonValue sample() {
  return JsonValue::array({JsonValue::object({{"k", JsonValue::array({JsonValue::number(1), JsonValue::string("s")})}}),
                           JsonValue::boolean(true), JsonValue::number(2.5), JsonValue()});
}

TEST(JsonValue, CopiesAndMovesKeepWhatTheValueHolds) {
  JsonValue a = sample();
  JsonValue b = a;
  JsonValue c = std::move(a);
  EXPECT_TRUE(a.isNull());
  for (const JsonValue* v : {&b, &c}) {
    ASSERT_EQ(v->asArray().size(), 4u);
    EXPECT_EQ(v->asArray()[0].find("k")->asArray()[1].asString(), "s");
    EXPECT_TRUE(v->asArray()[1].asBool());
    EXPECT_EQ(v->asArray()[2].asNumber(), 2.5);
    EXPECT_TRUE(v->asArray()[3].isNull());
  }
  // The copy is its own: changing it leaves the original alone.
  b.mutableArray()[0].mutableObject().clear();
  EXPECT_EQ(c.asArray()[0].asObject().size(), 1u);
  b = c;
  EXPECT_EQ(b.asArray()[0].asObject().size(), 1u);
}

// A value given one of its own items takes the item, whole, before it lets
// the rest go.
TEST(JsonValue, AssignedOneOfItsOwnItems) {
  JsonValue v = sample();
  v = v.asArray()[0];
  EXPECT_EQ(v.find("k")->asArray()[1].asString(), "s");
  v = std::move(v.mutableObject()[0].value);
  ASSERT_TRUE(v.isArray());
  EXPECT_EQ(v.asArray()[0].asNumber(), 1);
  v = std::move(v);
  EXPECT_EQ(v.asArray().size(), 2u);
}

TEST(JsonValue, AccessorsOfAnotherKindReadAsEmpty) {
  const JsonValue values[] = {JsonValue(), JsonValue::boolean(true), JsonValue::number(3), JsonValue::string("x"),
                              JsonValue::array({JsonValue::number(1)}), JsonValue::object({{"a", JsonValue()}})};
  for (const JsonValue& v : values) {
    SCOPED_TRACE(jsonKindName(v));
    EXPECT_EQ(v.asBool(), v.isBool());
    EXPECT_EQ(v.asNumber(), v.isNumber() ? 3 : 0);
    EXPECT_EQ(v.asString(), v.isString() ? "x" : "");
    EXPECT_EQ(v.asArray().size(), v.isArray() ? 1u : 0u);
    EXPECT_EQ(v.asObject().size(), v.isObject() ? 1u : 0u);
    EXPECT_EQ(v.find("a") != nullptr, v.isObject());
  }
}

TEST(JsonValue, MutableItemsOfAnotherKindStartEmpty) {
  JsonValue v = JsonValue::string("x");
  v.mutableArray().push_back(JsonValue::number(1));
  ASSERT_TRUE(v.isArray());
  EXPECT_EQ(v.asArray().size(), 1u);
  v.mutableObject().push_back({"k", JsonValue::boolean(true)});
  ASSERT_TRUE(v.isObject());
  EXPECT_EQ(v.asObject().size(), 1u);
  EXPECT_TRUE(v.find("k")->asBool());
}

}  // namespace
}  // namespace brovik
