/*
 * Builds values of each kind and looks up object members. Each factory starts from a Null value
 * and sets the kind and the one field that goes with it. The readers go through find and turn a
 * null object, a missing key or a wrong kind into an empty answer.
 */
#include "functions/support/json_value.h"

namespace brovik {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

JsonValue JsonValue::number(double n) {
  JsonValue v;
  v.kind_ = Kind::Number;
  v.n_ = n;
  return v;
}

JsonValue JsonValue::string(std::string_view s) {
  JsonValue v;
  v.kind_ = Kind::String;
  // Only the view is kept, so the characters must outlive the value.
  v.s_ = s;
  return v;
}

JsonValue JsonValue::array() { return array(JsonArray()); }

JsonValue JsonValue::object() { return object(JsonObject()); }

JsonValue JsonValue::array(JsonArray a) {
  JsonValue v;
  v.kind_ = Kind::Array;
  v.arr_ = std::move(a);
  return v;
}

JsonValue JsonValue::object(JsonObject o) {
  JsonValue v;
  v.kind_ = Kind::Object;
  v.obj_ = std::move(o);
  return v;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // Searching from the back makes the last of repeated keys win: {"a":1,"a":2} answers 2.
  for (auto it = obj_.rbegin(); it != obj_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string_view jsonStr(const JsonValue* obj, std::string_view key) {
  const JsonValue* v = obj ? obj->find(key) : nullptr;
  return v ? v->asString() : std::string_view();
}

double jsonNum(const JsonValue* obj, std::string_view key) {
  const JsonValue* v = obj ? obj->find(key) : nullptr;
  return v ? v->asNumber() : 0;
}

const JsonValue* jsonObj(const JsonValue* obj, std::string_view key) {
  const JsonValue* v = obj ? obj->find(key) : nullptr;
  return v && v->isObject() ? v : nullptr;
}

const char* jsonKindName(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "bool";
    case JsonValue::Kind::Number: return "number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
  }
  // Reached only if the kind is none of the enumerators.
  return "value";
}

}  // namespace brovik
