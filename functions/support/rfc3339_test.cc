/*
 * Compares both formatters with fixed UTC texts, covering leap days, times before 1970 and the
 * limits of the nanosecond count.
 */
#include "functions/support/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brovik {
namespace {

TEST(Rfc3339Nano, UtcWithTrimmedFraction) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  constexpr int64_t s = 1'000'000'000;
  // Trimming must keep leading zeros: 120000 ns loses four trailing zeros and becomes 12, printed
  // five digits wide as .00012. For -1 the division gives second 0 and remainder -1, which is
  // adjusted to second -1 and 999999999 ns.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {1'700'000'000 * s + 500'000'000, "2023-11-14T22:13:20.5Z"},
      {1'700'000'000 * s + 120'000, "2023-11-14T22:13:20.00012Z"},
      {951'782'400 * s, "2000-02-29T00:00:00Z"},
      {1'709'164'800 * s + 123'456'000, "2024-02-29T00:00:00.123456Z"},
      {946'684'799 * s + 999'999'999, "1999-12-31T23:59:59.999999999Z"},
      // Before 1970 the second is rounded down and the fraction counts up.
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {-s, "1969-12-31T23:59:59Z"},
      {-86'400 * s - 1, "1969-12-30T23:59:59.999999999Z"},
      {-315'619'199 * s - 900'000'000, "1960-01-01T00:00:00.1Z"},
      {std::numeric_limits<int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
      {std::numeric_limits<int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(rfc3339Nano(c.ns), c.want) << c.ns;
}

TEST(Rfc3339Seconds, BeyondTheNanosecondRange) {
  struct Case {
    int64_t s;
    const char* want;
  };
  // The years 1601 and 9999 lie outside what 64-bit nanoseconds can hold, about 1677 to 2262.
  // 1601-01-01 is exactly -134774 days, so no day adjustment applies.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1'445'412'480, "2015-10-21T07:28:00Z"},
      {-11'644'473'600, "1601-01-01T00:00:00Z"},
      {253'402'300'799, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(rfc3339Seconds(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace brovik
