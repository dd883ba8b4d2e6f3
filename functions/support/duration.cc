#include "functions/support/duration.h"

#include <cstdint>
#include <type_traits>

namespace brovik {

namespace {

// The text is built backwards from the end of a fixed buffer; `w` is the
// index of the first byte written so far.

// Writes the lowest `prec` decimal digits of v as a fraction (".5", none
// when they are all zero, trailing zeros left out) and returns v without
// them.
uint64_t putFrac(char* buf, int& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void putInt(char* buf, int& w, uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  char buf[32];
  int w = sizeof buf;
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Unsigned negation also gives the magnitude of INT64_MIN.
  uint64_t u = static_cast<uint64_t>(n);
  if (neg) u = 0 - u;

  if (u < kSecond) {
    buf[--w] = 's';
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 micro sign
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = putFrac(buf, w, u, prec);
    putInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = putFrac(buf, w, u, 9);
    putInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      putInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        putInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::chrono::nanoseconds secondsToDuration(int64_t seconds) {
  constexpr int64_t kMax = INT64_MAX / 1'000'000'000;
  if (seconds > kMax) seconds = kMax;
  if (seconds < -kMax) seconds = -kMax;
  return std::chrono::seconds(seconds);
}

std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point t,
                                                    std::chrono::nanoseconds d) {
  using TP = std::chrono::steady_clock::time_point;
  using Dur = TP::duration;
  static_assert(std::is_same_v<Dur, std::chrono::nanoseconds>);
  Dur::rep sum;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() > 0 ? TP::max() : TP::min();
  }
  return TP(Dur(sum));
}

}  // namespace brovik
