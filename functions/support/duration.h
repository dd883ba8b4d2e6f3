// Duration text as messages print it: 10s, 1m30s, 2m0s, 1h0m0s, 1.5s,
// 500ms, 1.5µs, 0s (hours, minutes and seconds with leading zero units left
// out; below one second in ms, µs or ns; fractions without trailing zeros).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace brovik {

std::string durationText(std::chrono::nanoseconds d);

// Whole seconds (from the command line) as a duration, held at the
// largest representable one (about 292 years) instead of overflowing.
std::chrono::nanoseconds secondsToDuration(int64_t seconds);

// t + d on the monotonic clock, held at the clock's end (or start) instead
// of overflowing: a deadline that far away is never reached.
std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point t,
                                                    std::chrono::nanoseconds d);

}  // namespace brovik
