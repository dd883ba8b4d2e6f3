/*
 * Checks that both parsers take a number only when it fills the whole text, and that unusable
 * input gives nothing.
 */
#include "functions/support/decimal.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(ParseDecimal, WholeFiniteDecimalsOnly) {
  EXPECT_EQ(parseDecimal("2.75"), 2.75);
  EXPECT_EQ(parseDecimal("-0.5"), -0.5);
  EXPECT_EQ(parseDecimal("1.797447821472e+12"), 1797447821472.0);
  // "0x10" fails because reading stops after the 0, "1e999" because it exceeds a double.
  for (const char* bad : {"", "+1", " 1", "1 ", "0x10", "inf", "nan", "1e999", "1,5", "."}) {
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
}

TEST(ParseCount, DigitsWithinTheLimit) {
  EXPECT_EQ(parseCount("390", 1000), 390);
  EXPECT_EQ(parseCount("0", 1000), 0);
  // 1001 is one above the limit; the last text overflows int64_t itself.
  for (const char* bad : {"", "-1", "+1", "1001", "12a", "1.0", "99999999999999999999"}) {
    EXPECT_FALSE(parseCount(bad, 1000).has_value()) << bad;
  }
}

}  // namespace
}  // namespace brovik
