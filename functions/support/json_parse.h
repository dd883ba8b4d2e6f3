// Decoding JSON text into JsonValue trees.
//
// Texts without escapes are views into the document's own buffer; texts
// with escapes are decoded once into the document's arena (an escaped lone
// surrogate decodes to U+FFFD). Numbers are doubles.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// Bytes the parser may read past the end of the text; a buffer with this
// much spare capacity is parsed without a copy.
inline constexpr size_t kJsonPadding = 64;

// Parses the whole of `text`, taking it over as the document's storage (on
// failure the text is given back in `text`). With firstValueOnly, only the first JSON value is read and anything after
// it is ignored.
Result<JsonDoc> parseJson(std::string&& text, bool firstValueOnly = false);
// The same for text the caller keeps; it is copied.
Result<JsonDoc> parseJson(std::string_view text, bool firstValueOnly = false);

// The bytes of a text of a document made by parseJson, writable, so that
// a large text can be decoded in place. Empty when the text is not part of
// that document or the document's storage is shared with another one.
std::span<char> writableText(JsonDoc& doc, std::string_view text);

}  // namespace brovik
