/*
 * Checks the duration text and the two functions that hold a result at a limit instead of
 * overflowing. The tables concentrate on the edges: where the text changes unit, and where int64_t
 * nanoseconds run out.
 */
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
  // Rows sit on both sides of each change of unit: 999 is still ns, 1000 is 1µs, and 999999999
  // stays in ms. From one minute on, smaller units are printed even when zero, as in 1h0m0s. The
  // minimum ends in 808 where the maximum ends in 807, since its magnitude is one larger.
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

TEST(SecondsToDuration, HeldAtTheLargestDuration) {
  using std::chrono::seconds;
  // 9223372036 seconds, the most whole seconds that fit in int64_t nanoseconds; kMax + 1 is the
  // first value to be held.
  constexpr int64_t kMax = INT64_MAX / 1'000'000'000;
  const struct {
    int64_t in, want;
  } cases[] = {
      {0, 0}, {30, 30}, {-5, -5}, {kMax, kMax}, {kMax + 1, kMax}, {9999999999, kMax},
      {INT64_MAX, kMax}, {INT64_MIN, -kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(secondsToDuration(c.in), seconds(c.want)) << c.in;
}

TEST(SaturatingAdd, HoldsAtTheEndsOfTheClock) {
  using TP = std::chrono::steady_clock::time_point;
  using std::chrono::nanoseconds;
  const TP now = std::chrono::steady_clock::now();
  constexpr auto kMaxNs = nanoseconds::max();
  // The row with secondsToDuration(INT64_MAX) is 854775807 ns short of the largest duration, so it
  // reaches TP::max() only when the clock reads at least that much. The TP::max() and TP::min()
  // rows show that the sign of d picks the end, and that moving back from an end is ordinary
  // arithmetic.
  const struct {
    TP t;
    nanoseconds d;
    TP want;
  } cases[] = {
      {now, nanoseconds(5), now + nanoseconds(5)},
      {now, nanoseconds(-5), now - nanoseconds(5)},
      {now, kMaxNs, TP::max()},
      {now, secondsToDuration(INT64_MAX), TP::max()},
      {TP::max(), nanoseconds(1), TP::max()},
      {TP::max(), nanoseconds(-1), TP::max() - nanoseconds(1)},
      {TP::min(), nanoseconds(-1), TP::min()},
      {TP::min(), nanoseconds::min(), TP::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturatingAdd(c.t, c.d), c.want) << c.d.count();
  }
}

}  // namespace
}  // namespace brovik
