/*
 * Prints JSON values by appending to one string that is passed down through the recursion.
 * appendText chooses the form by kind and calls itself for array elements and object members;
 * numbers go to appendNumber, which formatNumber also uses, so a number looks the same alone and
 * nested.
 */
#include "functions/support/text_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brovik {

namespace {

void appendNumber(std::string& out, double n) {
  if (std::isnan(n)) {
    out += "NaN";
    return;
  }
  if (std::isinf(n)) {
    out += n > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Shortest round-trip digits in exponent form, e.g. "-1.234567e+06".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  const size_t e = sci.find('e');
  // The exponent: a sign and at least two digits.
  int exp = 0;
  // Starts after the 'e' and the sign, because from_chars does not accept a plus sign; the sign is
  // applied below.
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
  if (sci[e + 1] == '-') exp = -exp;
  std::string_view mant = sci.substr(0, e);
  const bool neg = mant.front() == '-';
  if (neg) mant.remove_prefix(1);

  // 123456 has exponent 5 and stays plain; 1234567 has exponent 6 and becomes 1.234567e+06.
  if (exp < -4 || exp > 5) {
    if (neg) out += '-';
    out += mant;
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = std::abs(exp);
    // Pads the exponent to at least two digits; three-digit exponents are written as they are.
    if (a < 10) out += '0';
    char eb[8];
    out.append(eb, std::to_chars(eb, eb + sizeof eb, a).ptr);
    return;
  }
  // Plain notation: place the point `exp` digits after the first one.
  std::string digits;
  digits.reserve(mant.size());
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  // Negative zero keeps its sign and prints as -0.
  if (neg) out += '-';
  if (exp < 0) {
    out += "0.";
    // For 0.0001 the exponent is -4, so three zeros go between the point and the digit 1.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  const size_t intLen = static_cast<size_t>(exp) + 1;
  // 1200 has digits 12 and an integer part of four places, so two zeros are added. 12.5 has digits
  // 125 and two places, so the point goes after 12.
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
  }
}

void appendText(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "<nil>"; break;
    case JsonValue::Kind::Bool: out += v.asBool() ? "true" : "false"; break;
    case JsonValue::Kind::Number: appendNumber(out, v.asNumber()); break;
    case JsonValue::Kind::String: out += v.asString(); break;
    case JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v.asArray()) {
        if (!first) out += ' ';
        first = false;
        appendText(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Kind::Object: {
      const JsonObject& obj = v.asObject();
      // Pointers are sorted, leaving the object's own order untouched.
      std::vector<const JsonMember*> members;
      members.reserve(obj.size());
      for (const JsonMember& m : obj) members.push_back(&m);
      // Must be stable: members with equal keys keep their order, so the last of each run is the
      // one that counts. Keys a, b, a with values 1, 2, 3 print as map[a:3 b:2].
      std::stable_sort(members.begin(), members.end(),
                       [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
      out += "map[";
      // A flag rather than a test for i == 0, since the first member may be skipped as a
      // duplicate.
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        // Of members sharing a key only the last one counts.
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
        if (!first) out += ' ';
        first = false;
        out += members[i]->key;
        out += ':';
        appendText(out, members[i]->value);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

std::string formatNumber(double n) {
  std::string out;
  appendNumber(out, n);
  return out;
}

std::string textForm(const JsonValue& v) {
  std::string out;
  appendText(out, v);
  return out;
}

}  // namespace brovik
