#include "functions/support/rfc3339.h"

namespace brovik {

namespace {

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date `days` days after 1970-01-01 (negative:
// before). Counts in 400-year eras starting on March 1st, so that the leap
// day falls at the end of each year.
Civil civilFromDays(int64_t days) {
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);                  // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                 // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                      // [0, 11]
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void put(std::string& out, int64_t v, int width) {
  char buf[24];
  int w = sizeof buf;
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
    --width;
  } while (v > 0 || width > 0);
  out.append(buf + w, sizeof buf - w);
}

// `secs` seconds and `nanos` (in [0, 1s)) nanoseconds after the epoch.
std::string format(int64_t secs, int64_t nanos) {
  constexpr int64_t kDay = 86400;
  int64_t days = secs / kDay;
  int64_t daySecs = secs % kDay;
  if (daySecs < 0) {
    daySecs += kDay;
    --days;
  }
  const Civil c = civilFromDays(days);

  std::string out;
  out.reserve(30);
  put(out, c.year, 4);  // years 1677..2262 for the whole int64 range
  out += '-';
  put(out, c.month, 2);
  out += '-';
  put(out, c.day, 2);
  out += 'T';
  put(out, daySecs / 3600, 2);
  out += ':';
  put(out, daySecs / 60 % 60, 2);
  out += ':';
  put(out, daySecs % 60, 2);
  if (nanos != 0) {
    out += '.';
    int digits = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    put(out, nanos, digits);
  }
  out += 'Z';
  return out;
}

}  // namespace

std::string rfc3339Nano(int64_t unixNanos) {
  constexpr int64_t kSecond = 1'000'000'000;
  // Floor division, so that times before 1970 keep a fraction in [0, 1s).
  int64_t secs = unixNanos / kSecond;
  int64_t nanos = unixNanos % kSecond;
  if (nanos < 0) {
    nanos += kSecond;
    --secs;
  }
  return format(secs, nanos);
}

std::string rfc3339Seconds(int64_t unixSeconds) { return format(unixSeconds, 0); }

}  // namespace brovik
