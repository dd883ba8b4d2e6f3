// Duration text as messages print it: 10s, 1m30s, 2m0s, 1h0m0s, 1.5s,
// 500ms, 1.5µs, 0s (hours, minutes and seconds with leading zero units left
// out; below one second in ms, µs or ns; fractions without trailing zeros).
#pragma once

#include <chrono>
#include <string>

namespace brovik {

std::string durationText(std::chrono::nanoseconds d);

}  // namespace brovik
