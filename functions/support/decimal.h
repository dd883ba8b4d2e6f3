// Decimal numbers written by people on the command line and in files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brovik {

// The whole text as a finite decimal number ("3", "-0.5", "2.75", "1e3");
// none for anything else (hexadecimal, infinities, NaN, spaces, an empty
// text, a number too large for a double).
std::optional<double> parseDecimal(std::string_view text);

// The whole text as a decimal integer without sign or leading "+"
// ("390"); none for anything else or above `max`.
std::optional<int64_t> parseCount(std::string_view text, int64_t max);

}  // namespace brovik
