// Decoded JSON values.
//
// Texts and keys are views. A value decoded from JSON text (json_parse.h)
// points into storage that its JsonDoc keeps alive; a value built by hand
// (command parameters) points into strings that the builder keeps alive
// for as long as the value is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brovik {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  // Null. The special members are defined below, once JsonMember is
  // complete.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
  static JsonValue boolean(bool b);
  static JsonValue number(double n);
  static JsonValue string(std::string_view s);
  static JsonValue array();
  static JsonValue array(JsonArray a);
  static JsonValue object();
  static JsonValue object(JsonObject o);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  // Accessors; each answers the empty value when the kind differs.
  bool asBool() const { return kind_ == Kind::Bool && b_; }
  double asNumber() const { return kind_ == Kind::Number ? n_ : 0; }
  std::string_view asString() const { return kind_ == Kind::String ? s_ : std::string_view(); }
  const JsonArray& asArray() const { return arr_; }
  const JsonObject& asObject() const { return obj_; }
  JsonArray& mutableArray() { return arr_; }
  JsonObject& mutableObject() { return obj_; }

  // The member with this key (the last one, when a key repeats), or nullptr
  // when there is none or this is not an object.
  const JsonValue* find(std::string_view key) const;

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  double n_ = 0;
  std::string_view s_;
  JsonArray arr_;
  JsonObject obj_;
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;

// A decoded document: its root value and the storage its views point into.
// Moving a JsonDoc keeps every view valid.
struct JsonDoc {
  JsonValue root;
  std::shared_ptr<const void> storage;
};

// Readers for members of decoded objects. `obj` may be null or of any
// kind; a missing member or one of another kind reads as empty.
std::string_view jsonStr(const JsonValue* obj, std::string_view key);
double jsonNum(const JsonValue* obj, std::string_view key);
// The member when it is an object, else nullptr.
const JsonValue* jsonObj(const JsonValue* obj, std::string_view key);

// The kind's name for messages: "null", "bool", "number", "string",
// "array" or "object".
const char* jsonKindName(const JsonValue& v);

}  // namespace brovik
