#include "functions/support/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brovik {
namespace {

TEST(DurationText, MatchesGoDurationString) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    const char* want;
  };
  constexpr int64_t us = 1000, ms = 1000 * us, s = 1000 * ms, m = 60 * s, h = 60 * m;
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1 * us, "1µs"},
      {1500, "1.5µs"},
      {1001, "1.001µs"},
      {500 * ms, "500ms"},
      {1 * ms + 1, "1.000001ms"},
      {999999999, "999.999999ms"},
      {1 * s, "1s"},
      {10 * s, "10s"},
      {1500 * ms, "1.5s"},
      {s + 1, "1.000000001s"},
      {90 * s, "1m30s"},
      {2 * m, "2m0s"},
      {m + 500 * ms, "1m0.5s"},
      {h, "1h0m0s"},
      {26 * h + 3 * m + 4 * s + 5 * ms, "26h3m4.005s"},
      {-1, "-1ns"},
      {-1500 * ms, "-1.5s"},
      {-90 * s, "-1m30s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(durationText(nanoseconds(c.ns)), c.want) << c.ns;
}

}  // namespace
}  // namespace brovik
