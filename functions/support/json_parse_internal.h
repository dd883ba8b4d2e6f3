// Shared by the JSON parser's builds for different processors.
#pragma once

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik::json_internal {

// A decoded document's storage: its text, which its views point into, and
// the arena its arrays and objects lie in.
struct Storage {
  explicit Storage(size_t arenaFirst) : arena(arenaFirst) {}
  std::string text;
  std::pmr::monotonic_buffer_resource arena;
};

// Decodes the body of an escaped JSON string (without its quotes), which
// lies inside st.text, in place: the decoded text is never longer, so it
// is written over the start of the body and `out` views it. The quotes
// around the body stay where they are. An escaped lone surrogate decodes
// to U+FFFD.
bool unescapeInto(Storage& st, std::string_view body, std::string_view& out);

// Reads a JSON number (the JSON grammar exactly) as a double; false for
// anything else or a value beyond the double range.
bool parseNumber(std::string_view token, double& out);

// Parses st.text (which has the parser's padding as spare capacity).
using ParseFn = Result<JsonValue> (*)(Storage& st, bool firstValueOnly);
Result<JsonValue> parseAvx2(Storage& st, bool firstValueOnly);
Result<JsonValue> parseGeneric(Storage& st, bool firstValueOnly);

}  // namespace brovik::json_internal
