/*
 * Implements a tagged union whose array and object are constructed and destroyed by hand, with
 * kind_ telling which member is alive. Code that changes the contents must keep the two in step,
 * or the destructor runs on the wrong member. Texts and keys are carried as views, without copying
 * their bytes. The free readers all go through find, so a null pointer, a missing key and a wrong
 * kind read alike.
 */
#include "functions/support/json_value.h"

#include <cstring>

namespace brovik {

// Never destroyed: an accessor may still be called while static objects
// go at exit.
const JsonArray& JsonValue::noItems() {
  static const JsonArray* const none = new JsonArray();
  return *none;
}

const JsonObject& JsonValue::noMembers() {
  static const JsonObject* const none = new JsonObject();
  return *none;
}

// Call only while the kind is Array or Object: the else branch takes any other kind for an object.
void JsonValue::destroyItems() noexcept {
  if (kind_ == Kind::Array) {
    arr_.~JsonArray();
  } else {
    obj_.~JsonObject();
  }
  kind_ = Kind::Null;
}

// Moving a vector keeps its allocator, so arena items stay where they are. The emptied vector is
// still a live object and must be destroyed; takeFrom sets both kinds afterwards.
void JsonValue::takeItems(JsonValue& o) noexcept {
  if (o.kind_ == Kind::Array) {
    new (&arr_) JsonArray(std::move(o.arr_));
    o.arr_.~JsonArray();
  } else {
    new (&obj_) JsonObject(std::move(o.obj_));
    o.obj_.~JsonObject();
  }
}

// Expects a value that holds no items. Nested items are copied in turn through their copy
// constructors.
void JsonValue::copyFrom(const JsonValue& o) {
  // A copy's items are on the heap, whatever the original's lie in.
  switch (o.kind_) {
    case Kind::Array:
      new (&arr_) JsonArray(o.arr_.begin(), o.arr_.end());
      break;
    case Kind::Object:
      new (&obj_) JsonObject(o.obj_.begin(), o.obj_.end());
      break;
    default:
      s_ = o.s_;  // a bool, a number or a text
      break;
  }
  kind_ = o.kind_;
}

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

// The bytes behind s must outlive the value.
JsonValue JsonValue::string(std::string_view s) {
  JsonValue v;
  v.kind_ = Kind::String;
  v.s_ = s;
  return v;
}

JsonValue JsonValue::array() { return array(JsonArray()); }

JsonValue JsonValue::object() { return object(JsonObject()); }

JsonValue JsonValue::array(JsonArray a) {
  JsonValue v;
  new (&v.arr_) JsonArray(std::move(a));
  v.kind_ = Kind::Array;
  return v;
}

JsonValue JsonValue::object(JsonObject o) {
  JsonValue v;
  new (&v.obj_) JsonObject(std::move(o));
  v.kind_ = Kind::Object;
  return v;
}

// Any earlier content of another kind is lost here.
JsonArray& JsonValue::mutableArray() {
  if (kind_ != Kind::Array) *this = array();
  return arr_;
}

JsonObject& JsonValue::mutableObject() {
  if (kind_ != Kind::Object) *this = object();
  return obj_;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // From the last member back. Keys of one object mostly differ in their
  // length or first byte: those are compared before the bytes.
  const size_t n = key.size();
  for (auto it = obj_.rbegin(); it != obj_.rend(); ++it) {
    std::string_view k = it->key;
    // The n == 0 test comes first because an empty key has no first byte to read.
    if (k.size() == n && (n == 0 || (k[0] == key[0] && std::memcmp(k.data(), key.data(), n) == 0))) return &it->value;
  }
  return nullptr;
}

// An empty answer may also be a member that really is ""; use find to tell them apart.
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
  return "value";
}

}  // namespace brovik
