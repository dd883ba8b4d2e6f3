// Fuzzes JSON decoding and the text form of decoded values, and the CDP
// message decoder that the session's reader runs on every message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "functions/transport/cdp_conn.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "functions/support/text_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = brovik::parseJson(text);
  if (doc) {
    (void)brovik::textForm(doc->root);
    // What was decoded writes back and decodes again to the same text form.
    auto written = brovik::toJson(doc->root);
    if (written) {
      auto again = brovik::parseJson(std::string_view(*written));
      if (!again || brovik::textForm(again->root) != brovik::textForm(doc->root)) __builtin_trap();
    }
  }
  (void)brovik::parseJson(text, true);
  int64_t id = 0;
  std::string copy(text);
  bool isJson = false;
  (void)brovik::decodeCdpResponse(std::move(copy), id, isJson);
  return 0;
}
