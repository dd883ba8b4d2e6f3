/*
 * Turns values into JSON text, either call by call through JsonWriter or as a whole tree through
 * writeValue, which drives the same calls recursively. The writer keeps a stack with one level per
 * open container; its counts decide where commas and line breaks go, and afterKey_ tells the next
 * value that its key has already placed them. Begin and end calls must therefore pair up, and
 * inside an object each value needs a key before it. Strings and numbers are formatted by free
 * functions that append to the same output.
 */
#include "functions/support/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "functions/support/utf8.h"

namespace brovik {

namespace {

// How a byte is written inside a JSON string: kPlain as itself, kEscape
// with a backslash escape, kMulti starts a non-ASCII sequence to check.
enum : uint8_t { kPlain, kEscape, kMulti };

// Built at compile time, so the string loop needs one lookup per byte.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      t[c] = kEscape;
    } else if (c >= 0x80) {
      t[c] = kMulti;
    } else {
      t[c] = kPlain;
    }
  }
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendU4(std::string& out, uint32_t v) {
  const char b[] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF],
                    kHex[v & 0xF]};
  out.append(b, sizeof b);
}

// A byte written as an escape: the short form where JSON has one, else
// \u00xx.
void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: appendU4(out, c); break;
  }
}

Status appendJsonNumber(std::string& out, double n) {
  if (std::isnan(n)) return fail("json: unsupported value: NaN");
  if (std::isinf(n)) return fail(n > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  // Shortest round-trip digits in exponent form, e.g. "-1.2345e+22". (The
  // fixed form of to_chars would print large whole numbers with all their
  // exact digits rather than the shortest ones padded with zeros.)
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::scientific).ptr;
  const double a = std::fabs(n);
  // Zero is kept out of the exponent form and comes out below as "0" or "-0". Only negative
  // exponents can need the padding removed, since the positive ones here start at 21.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // "1e-07" reads "1e-7".
    if (end - buf >= 4 && end[-4] == 'e' && end[-3] == '-' && end[-2] == '0') {
      end[-2] = end[-1];
      --end;
    }
    out.append(buf, end);
    return {};
  }
  const std::string_view sci(buf, end - buf);
  const size_t e = sci.find('e');
  int exp = 0;
  // Skips the 'e' and the sign, because from_chars does not accept a plus; the sign is applied
  // afterwards.
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
  if (sci[e + 1] == '-') exp = -exp;
  std::string_view mant = sci.substr(0, e);
  if (mant.front() == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  // Shortest round-trip digits of a double number at most 17.
  char digits[24];
  size_t nd = 0;
  for (char c : mant) {
    if (c != '.') digits[nd++] = c;
  }
  // 1.2e-06 has digits 12 and exp -6: "0.", five zeros, then 12 gives 0.0000012.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
    return {};
  }
  // 1.205e+02 has digits 1205 and intLen 3, giving 120.5; 1e+20 has one digit and intLen 21, so 20
  // zeros follow it.
  const size_t intLen = static_cast<size_t>(exp) + 1;
  if (nd <= intLen) {
    out.append(digits, nd);
    out.append(intLen - nd, '0');
  } else {
    out.append(digits, intLen);
    out += '.';
    out.append(digits + intLen, nd - intLen);
  }
  return {};
}

// Members in the order they are written: all of them as they come, or
// sorted by key with only the last of the members sharing a key.
std::vector<const JsonMember*> orderedMembers(const JsonObject& obj, bool sortKeys) {
  std::vector<const JsonMember*> members;
  members.reserve(obj.size());
  for (const JsonMember& m : obj) members.push_back(&m);
  if (!sortKeys) return members;
  // The sort must be stable: members sharing a key stay in their original order, so the last of
  // each run is the last one in the object.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    // Skips a member while its successor has the same key. Writing to kept is fine in place
    // because kept never passes i.
    if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
    members[kept++] = members[i];
  }
  members.resize(kept);
  return members;
}

Status writeValue(JsonWriter& w, const JsonValue& v, bool sortKeys) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: w.null(); return {};
    case JsonValue::Kind::Bool: w.boolean(v.asBool()); return {};
    case JsonValue::Kind::Number: return w.number(v.asNumber());
    case JsonValue::Kind::String: w.string(v.asString()); return {};
    case JsonValue::Kind::Array:
      w.beginArray();
      for (const JsonValue& e : v.asArray()) {
        // An error leaves the open containers unclosed; JsonWriter::value restores the writer.
        if (auto st = writeValue(w, e, sortKeys); !st) return st;
      }
      w.endArray();
      return {};
    case JsonValue::Kind::Object:
      w.beginObject();
      for (const JsonMember* m : orderedMembers(v.asObject(), sortKeys)) {
        w.key(m->key);
        if (auto st = writeValue(w, m->value, sortKeys); !st) return st;
      }
      w.endObject();
      return {};
  }
  return {};
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && kByteClass[p[j]] == kPlain) ++j;
    // Plain bytes are copied as a whole run rather than one at a time.
    out.append(s.data() + i, j - i);
    i = j;
    if (i == n) break;

    const unsigned char c = p[i];
    if (kByteClass[c] == kEscape) {
      ++i;
      appendEscape(out, c);  // < > & among them
      continue;
    }
    const Rune r = decodeRune(s.substr(i));
    // Length 1 marks a byte that is not valid UTF-8. A genuine U+FFFD takes three bytes and is
    // copied unchanged.
    if (r.cp == 0xFFFD && r.len == 1) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      appendU4(out, r.cp);
    } else {
      out.append(s.data() + i, r.len);
    }
    i += r.len;
  }
  out += '"';
}

void JsonWriter::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// Each value passes through here before its own text. After a key the comma, line break and count
// are already done; at the top level there is nothing to separate.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back().count++ > 0) out_ += ',';
  if (indent_ > 0) newline(stack_.size());
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, 0});
}

void JsonWriter::endObject() {
  // The count is read before the level is popped, and the line break uses the depth after it, so
  // the brace lines up with the line that opened the object. An empty object gets no break and
  // stays {}.
  const size_t count = stack_.empty() ? 0 : stack_.back().count;
  if (!stack_.empty()) stack_.pop_back();
  if (indent_ > 0 && count > 0) newline(stack_.size());
  out_ += '}';
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, 0});
}

void JsonWriter::endArray() {
  const size_t count = stack_.empty() ? 0 : stack_.back().count;
  if (!stack_.empty()) stack_.pop_back();
  if (indent_ > 0 && count > 0) newline(stack_.size());
  out_ += ']';
}

void JsonWriter::key(std::string_view k) {
  // Counts the member here, so beforeValue must not count its value again.
  if (!stack_.empty()) {
    if (stack_.back().count++ > 0) out_ += ',';
    if (indent_ > 0) newline(stack_.size());
  }
  appendJsonString(out_, k);
  out_ += ':';
  if (indent_ > 0) out_ += ' ';
  afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
}

void JsonWriter::integer(int64_t n) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Unlike appendJsonString, copies bytes from 0x80 up without checking them, and leaves < > & and
// U+2028 as they are.
void appendJsJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') {
      appendEscape(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
}

Result<std::string> jsNumberText(double n) {
  std::string out;
  if (auto st = appendJsonNumber(out, n); !st) return std::unexpected(st.error());
  return out;
}

Status JsonWriter::number(double n) {
  // Checked before beforeValue, which would already have written a comma and raised the count.
  if (!std::isfinite(n)) return appendJsonNumber(out_, n);  // the error, nothing written
  beforeValue();
  return appendJsonNumber(out_, n);
}

void JsonWriter::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

Status JsonWriter::value(const JsonValue& v, bool sortKeys) {
  // On failure everything written since here is taken back.
  const size_t size = out_.size();
  const size_t depth = stack_.size();
  // The enclosing level is copied too, since writing v raises its count; cutting the stack back to
  // its depth would not undo that.
  const Level top = depth > 0 ? stack_.back() : Level{false, 0};
  const bool afterKey = afterKey_;
  auto st = writeValue(*this, v, sortKeys);
  if (!st) {
    out_.resize(size);
    stack_.resize(depth);
    if (depth > 0) stack_.back() = top;
    // When a key was waiting for this value it waits again, so the caller can write another value
    // in its place.
    afterKey_ = afterKey;
  }
  return st;
}

Result<std::string> toJson(const JsonValue& v) {
  // On failure the partial text goes away with this local writer.
  JsonWriter w;
  if (auto st = w.value(v, true); !st) return std::unexpected(st.error());
  return w.take();
}

}  // namespace brovik
