// The page's requests in short: one line each, from a recording of its
// traffic (har_record.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

// One request as the requests list shows it.
struct RequestLine {
  std::string method;
  int64_t status = 0;  // 0: no response (a failed request)
  std::string type;    // the response's MIME type without parameters; "" when none
  std::string url;
  int64_t size = 0;    // the response body's size in bytes (decoded)
  int64_t timeMs = 0;  // from the request to its end
  std::string error;   // why it failed; "" when it did not
};

// The requests of a HAR document, in its order, those whose address
// matches `filter` (a glob as wait-url takes it; "" keeps them all).
Result<std::vector<RequestLine>> requestLines(std::string_view har, std::string_view filter = {});

// One line per request: "GET 200 text/html http://... 1234 15ms", "-"
// for a status or type not known, then the error of a failed one.
std::string requestsText(const std::vector<RequestLine>& lines);

// A JSON array of objects: method, status (null without a response),
// type, url, size, time (ms), error (only on a failed one).
std::string requestsJson(const std::vector<RequestLine>& lines);

}  // namespace brovik
