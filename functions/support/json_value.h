// Decoded JSON values.
//
// Texts and keys are views. A value decoded from JSON text (json_parse.h)
// points into storage that its JsonDoc keeps alive; a value built by hand
// (command parameters) points into strings that the builder keeps alive
// for as long as the value is used.
//
// A value holds one thing at a time (a bool, a number, a text or its
// items). Arrays and objects are vectors on a polymorphic allocator: those
// of a decoded document lie in its storage's arena (allocated at their
// exact size, let go of all at once with the storage), those built by hand
// on the heap. A copy is always on the heap; a move keeps where the items
// lie, so a value moved out of a decoded document, like its texts, lives
// no longer than that document's storage.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace brovik {

class JsonValue;
struct JsonMember;
using JsonArray = std::pmr::vector<JsonValue>;
using JsonObject = std::pmr::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  // Null. The special members are defined below, once JsonMember is
  // complete.
  JsonValue() : s_() {}
  JsonValue(const JsonValue& o);
  JsonValue(JsonValue&& o) noexcept;
  JsonValue& operator=(const JsonValue& o);
  JsonValue& operator=(JsonValue&& o) noexcept;
  ~JsonValue() {
    if (kind_ >= Kind::Array) destroyItems();
  }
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
  const JsonArray& asArray() const { return kind_ == Kind::Array ? arr_ : noItems(); }
  const JsonObject& asObject() const { return kind_ == Kind::Object ? obj_ : noMembers(); }
  // The items to change; a value of another kind becomes an empty array
  // (object) first.
  JsonArray& mutableArray();
  JsonObject& mutableObject();

  // The member with this key (the last one, when a key repeats), or nullptr
  // when there is none or this is not an object.
  const JsonValue* find(std::string_view key) const;

 private:
  // The empty items answered for another kind, made at their first use
  // (nothing of them runs at start-up).
  static const JsonArray& noItems();
  static const JsonObject& noMembers();

  void destroyItems() noexcept;
  // Takes o's contents over, leaving o null; this holds no items before.
  void takeFrom(JsonValue& o) noexcept;
  void takeItems(JsonValue& o) noexcept;
  void copyFrom(const JsonValue& o);

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    double n_;
    std::string_view s_;
    JsonArray arr_;
    JsonObject obj_;
  };
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

inline JsonValue::JsonValue(const JsonValue& o) { copyFrom(o); }

inline JsonValue::JsonValue(JsonValue&& o) noexcept { takeFrom(o); }

inline JsonValue& JsonValue::operator=(const JsonValue& o) {
  // Through a copy: o may be one of this value's own items.
  JsonValue copy(o);
  return *this = std::move(copy);
}

inline JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
  if (this == &o) return *this;
  if (kind_ >= Kind::Array) {
    // o may be one of this value's own items: taken out before they go.
    JsonValue taken(std::move(o));
    destroyItems();
    takeFrom(taken);
  } else {
    takeFrom(o);
  }
  return *this;
}

inline void JsonValue::takeFrom(JsonValue& o) noexcept {
  if (o.kind_ >= Kind::Array) {
    takeItems(o);
  } else {
    // A bool, a number or a text: their bytes all lie in s_'s.
    s_ = o.s_;
  }
  kind_ = o.kind_;
  o.kind_ = Kind::Null;
}

// A decoded document: its root value and the storage its views (and its
// arrays and objects) point into. Moving a JsonDoc keeps every view valid.
// The root always goes before the storage it may lie in.
struct JsonDoc {
  JsonDoc() = default;
  JsonDoc(JsonValue root, std::shared_ptr<const void> storage) : storage(std::move(storage)), root(std::move(root)) {}
  JsonDoc(const JsonDoc&) = default;
  JsonDoc(JsonDoc&&) noexcept = default;
  JsonDoc& operator=(const JsonDoc& o) {
    if (this != &o) {
      root = o.root;
      storage = o.storage;
    }
    return *this;
  }
  JsonDoc& operator=(JsonDoc&& o) noexcept {
    if (this != &o) {
      root = std::move(o.root);
      storage = std::move(o.storage);
    }
    return *this;
  }
  ~JsonDoc() = default;

  // Declared first, so destroyed last.
  std::shared_ptr<const void> storage;
  JsonValue root;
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
