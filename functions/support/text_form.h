// The default text form of decoded JSON values and numbers, as results of
// page scripts are printed.
//
// Text: unchanged, unquoted. Boolean: true / false. Null: <nil>. Number:
// shortest round-trip digits; plain notation when the decimal exponent of
// the first digit lies in -4..5 (3, -0.5, 123456, 0.0001,
// 0.30000000000000004), otherwise d.ddde±XX (1e+06, 1.234567e+06, 1e-05).
// Array: [a b c]. Object: map[k:v k2:v2] with keys in ascending byte order.
// Nested values follow the same rules, nested texts unquoted.
#pragma once

#include <string>

#include "functions/support/json_value.h"

namespace brovik {

std::string formatNumber(double n);
std::string textForm(const JsonValue& v);

}  // namespace brovik
