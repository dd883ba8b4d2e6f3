/*
 * Parses numbers strictly with std::from_chars, which ignores the locale and skips no white space;
 * requiring it to stop at the end of the text rejects trailing characters.
 */
#include "functions/support/decimal.h"

#include <charconv>
#include <cmath>

namespace brovik {

std::optional<double> parseDecimal(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  // from_chars accepts "inf" and "nan", hence the isfinite check.
  if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> parseCount(std::string_view text, int64_t max) {
  // Requiring a leading digit also turns away "-0", which from_chars would read as 0.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || v > max) return std::nullopt;
  return v;
}

}  // namespace brovik
