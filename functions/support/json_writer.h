// The one JSON writer of the project, compact or indented.
//
// Strings: " and \ escaped with a backslash; \b \f \n \r \t; other control
// characters as \u00xx (lowercase hex); < > & as \u003c \u003e \u0026;
// U+2028 and U+2029 as \u2028 and \u2029; each byte of a sequence that is
// not valid UTF-8 as \ufffd; every other character as itself.
// Numbers: shortest round-trip digits, plain notation for magnitudes in
// [1e-6, 1e21) (80, 120.5, 0.000001), otherwise exponent form without
// padding (1e+21, 1e-7). Non-finite numbers cannot be written.
// Indented layout (indent 2): one member or element per line, "key": value,
// empty containers as [] and {}, no trailing newline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// Appends s as a quoted, escaped JSON string.
void appendJsonString(std::string& out, std::string_view s);

// Appends s quoted as JavaScript's JSON.stringify writes a string: only
// " and \ and the control characters are escaped (\b \f \n \r \t, the
// others as \u00xx); every other character is itself.
void appendJsJsonString(std::string& out, std::string_view s);

// A finite number as JavaScript writes it (the same digits as the
// writer's); fails for NaN and infinities.
Result<std::string> jsNumberText(double n);

class JsonWriter {
 public:
  // indent 0 writes compact text; indent n > 0 indents n spaces per level.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Inside an object: the key of the next value.
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(int64_t n);
  // Fails for NaN and infinities; nothing is written then.
  Status number(double n);
  void boolean(bool b);
  void null();
  // Any decoded value; object members sorted by key when sortKeys.
  Status value(const JsonValue& v, bool sortKeys);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline(size_t depth);

  int indent_;
  std::string out_;
  struct Level {
    bool object;
    size_t count;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Compact JSON text of v with object keys in ascending byte order. Fails
// with "json: unsupported value: NaN" (or +Inf, -Inf) for such numbers.
Result<std::string> toJson(const JsonValue& v);

}  // namespace brovik
