// RFC 3339 times in UTC with up to nine fraction digits, trailing zeros
// removed and no fraction at all on a whole second:
// 2024-05-01T10:20:30Z, 2024-05-01T10:20:30.5Z, ...30.123456Z.
#pragma once

#include <cstdint>
#include <string>

namespace brovik {

// `unixNanos` counts nanoseconds since 1970-01-01T00:00:00Z.
std::string rfc3339Nano(int64_t unixNanos);

// The same for a time in whole seconds since 1970-01-01T00:00:00Z, which
// reaches further than the nanosecond count (cookie expiry dates).
std::string rfc3339Seconds(int64_t unixSeconds);

}  // namespace brovik
