/*
 * Pins down the exact text produced for numbers and JSON values by comparing tables of inputs with
 * the strings expected. formatNumber is tested alone first, then textForm over scalars, nested
 * containers and object keys. The expected string is also the failure message, so a failing row
 * names itself.
 */
#include "functions/support/text_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brovik {
namespace {

TEST(FormatNumber, ShortestDigitsPlainOrExponent) {
  struct Case {
    double in;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows straddle both switches to an exponent: 0.0001 stays plain while 0.00001 becomes
  // 1e-05, and 999999 stays plain while 1000000 becomes 1e+06. Comparing text is what lets -0.0
  // and NaN be tested, since as doubles -0.0 equals 0 and NaN equals nothing.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {2, "2"},
      {-0.5, "-0.5"},
      {3.25, "3.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {2.5e-7, "2.5e-07"},
      {100000, "100000"},
      {123456, "123456"},
      {999999, "999999"},
      {123456.5, "123456.5"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {-1234567, "-1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatNumber(c.in), c.want) << c.want;
}

TEST(TextForm, ScalarsAndContainers) {
  using V = JsonValue;
  struct Case {
    JsonValue in;
    const char* want;
  };
  const Case cases[] = {
      {V::string("a b\n\"c\""), "a b\n\"c\""},
      {V::string(""), ""},
      {V::boolean(true), "true"},
      {V::boolean(false), "false"},
      {V(), "<nil>"},
      {V::number(1e6), "1e+06"},
      {V::array(JsonArray{}), "[]"},
      {V::object(JsonObject{}), "map[]"},
      {V::array({V::number(1), V::string("two words"), V()}), "[1 two words <nil>]"},
      {V::object({{"b", V::number(1)},
                  {"a", V::array({V::boolean(true), V(), V::string("x")})}}),
       "map[a:[true <nil> x] b:1]"},
      {V::array({V::array(JsonArray{}), V::object({{"k", V::object(JsonObject{})}})}),
       "[[] map[k:map[]]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(textForm(c.in), c.want) << c.want;
}

TEST(TextForm, ObjectKeysSortedByByteWithLastDuplicateWinning) {
  using V = JsonValue;
  // Byte order puts the empty key first, then B (0x42), a (0x61), ab and b, and é last because its
  // UTF-8 form starts with 0xC3. The second a replaces "first", so that key is printed once.
  const V obj = V::object({
      {"b", V::number(1)},
      {"é", V::number(2)},
      {"B", V::number(3)},
      {"a", V::string("first")},
      {"", V::number(4)},
      {"a", V::string("last")},
      {"ab", V::number(5)},
  });
  EXPECT_EQ(textForm(obj), "map[:4 B:3 a:last ab:5 b:1 é:2]");
}

}  // namespace
}  // namespace brovik
