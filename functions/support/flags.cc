/*
 * Parses command-line flags into typed values and builds the help text from the same definitions.
 * String, Int, Float, Bool and Var register a value under a name through add, which records its
 * default text; this has to happen before Parse. Parse walks the arguments, finds each flag by
 * name and passes the text to the value's set, which converts and stores it, so callers read
 * results through the pointers they got at registration. Errors from the number parsers end up in
 * a FlagExit together with the usage text.
 */
#include "functions/support/flags.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "functions/support/quote.h"

namespace brovik {

namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Sets bit 0x20, so 'B' (0x42) becomes 'b' (0x62). Other characters may change too ('@' becomes a
// back quote), but none turns into a letter, so comparing the result with letters is sound.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only separate digits, or a base prefix from a digit:
// "1_000" and "0x_1f" pass, "_1", "1_" and "1__0" do not.
bool underscoreOK(std::string_view s) {
  // What came last: '^' the start, '0' a digit or base prefix, '_' an
  // underscore, '!' anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets "0x_1f" pass.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumErr { kSyntax, kRange };

// An unsigned number with its base taken from the prefix. Digits are read
// left to right and an overflow is reported as soon as it happens, so a too
// long number is out of range even when a bad character follows.
std::expected<uint64_t, NumErr> parseUnsigned(std::string_view s) {
  if (s.empty()) return std::unexpected(NumErr::kSyntax);
  // The underscore check needs the text with its prefix: "0_7" is valid octal, but the "_7" left
  // after removing the 0 would be refused.
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" falls through to the octal case,
    // where the x is no digit and gives a syntax error.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A leading 0 means octal: "010" is 8. A lone "0" leaves no digits to read, so the loop is
      // skipped and n stays 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base no longer fits 64 bits. For base 10 it is
  // 1844674407370955162, whose tenfold ends in 620 where the maximum ends in 615.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters count from 10 to 35 in any base; the comparison with base below then refuses 'g'
      // in hexadecimal as well as '9' in octal.
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return std::unexpected(NumErr::kSyntax);
    }
    if (d >= base) return std::unexpected(NumErr::kSyntax);
    if (n >= cutoff) return std::unexpected(NumErr::kRange);
    n *= base;
    uint64_t n1 = n + d;
    // The multiplication fits, but adding the digit may still wrap. For 18446744073709551616, n is
    // ...610 and adding 6 gives 0, which is less than n.
    if (n1 < n) return std::unexpected(NumErr::kRange);
    n = n1;
  }
  if (underscores && !underscoreOK(whole)) return std::unexpected(NumErr::kSyntax);
  return n;
}

// Removes one sign and leaves the rest to parseUnsigned, which knows no signs: "-" alone and "+-5"
// are syntax errors.
std::expected<int64_t, NumErr> parseInt(std::string_view s) {
  if (s.empty()) return std::unexpected(NumErr::kSyntax);
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = parseUnsigned(s);
  if (!un) return std::unexpected(un.error());
  // The magnitude 2^63 is allowed only with a minus sign, since int64_t reaches from -2^63 to 2^63
  // - 1.
  constexpr uint64_t limit = uint64_t{1} << 63;
  if (!neg && *un >= limit) return std::unexpected(NumErr::kRange);
  if (neg && *un > limit) return std::unexpected(NumErr::kRange);
  // Two's complement negation keeps -2^63 exact.
  return static_cast<int64_t>(neg ? ~*un + 1 : *un);
}

// Only these spellings count; "yes", "on" or "tRUE" are syntax errors.
std::expected<bool, NumErr> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::unexpected(NumErr::kSyntax);
}

std::unexpected<Error> numError(NumErr e) {
  return fail(std::string(e == NumErr::kRange ? kRangeError : kParseError));
}

// Takes any text, the empty one included, so set cannot fail.
class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string v) : v(std::move(v)) {}
  Status set(std::string_view text) override {
    v.assign(text);
    return {};
  }
  std::string string() const override { return v; }
  std::string_view typeName() const override { return "string"; }
  std::string zeroString() const override { return ""; }
  std::string v;
};

// A whole number within lo and hi, both inclusive. Text outside them gets the same message as a
// number too large for 64 bits, and v keeps its old value after any failure.
class IntValue : public FlagValue {
 public:
  IntValue(int64_t v, int64_t lo, int64_t hi) : v(v), lo(lo), hi(hi) {}
  Status set(std::string_view text) override {
    auto n = parseInt(text);
    if (!n) return numError(n.error());
    if (*n < lo || *n > hi) return numError(NumErr::kRange);
    v = *n;
    return {};
  }
  std::string string() const override { return fmt::format("{}", v); }
  std::string_view typeName() const override { return "int"; }
  std::string zeroString() const override { return "0"; }
  int64_t v;
  int64_t lo, hi;
};

// A decimal number ("1", "0.5", "-2", "1e-1"); no hexadecimal, no
// infinities or NaN.
class FloatValue : public FlagValue {
 public:
  explicit FloatValue(double v) : v(v) {}
  Status set(std::string_view text) override {
    // from_chars ignores the locale and accepts neither leading spaces nor a plus sign. Comparing
    // end with the end of the text refuses trailing characters: "0x1" stops after the 0. It does
    // read "inf" and "nan", hence isfinite. For "1e999" d stays 0, so the text passes the syntax
    // check and is reported as out of range.
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
    if (text.empty() || end != text.data() + text.size() || ec == std::errc::invalid_argument || !std::isfinite(d)) {
      return numError(NumErr::kSyntax);
    }
    if (ec == std::errc::result_out_of_range) return numError(NumErr::kRange);
    v = d;
    return {};
  }
  std::string string() const override { return fmt::format("{}", v); }
  std::string_view typeName() const override { return "float"; }
  std::string zeroString() const override { return "0"; }
  double v;
};

// isBool tells Parse that the flag may stand without a value, and the empty type name leaves the
// listing without a word after the flag.
class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool v) : v(v) {}
  Status set(std::string_view text) override {
    auto b = parseBool(text);
    if (!b) return numError(b.error());
    v = *b;
    return {};
  }
  std::string string() const override { return v ? "true" : "false"; }
  std::string_view typeName() const override { return ""; }
  bool isBool() const override { return true; }
  std::string zeroString() const override { return "false"; }
  bool v;
};

// The word after the name in the listing and the help text as shown. A
// name in back quotes inside the help text replaces the type word and
// loses its quotes; a lone back quote is left alone.
std::pair<std::string, std::string> unquoteUsage(const FlagValue& value, const std::string& usage) {
  // For "write to `file`" the result is the word "file" and the text "write to file". Only the
  // first pair of back quotes is used.
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {std::string(value.typeName()), usage};
}

}  // namespace

std::string* FlagSet::String(std::string name, std::string def, std::string usage) {
  auto v = std::make_unique<StringValue>(std::move(def));
  // Points into the heap object, so it stays valid when owned_ grows and for as long as owned_
  // holds the value. The other typed functions rely on the same.
  std::string* p = &v->v;
  add(v.get(), std::move(name), std::move(usage));
  owned_.push_back(std::move(v));
  return p;
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string usage) {
  return Int(std::move(name), def, std::move(usage), INT64_MIN, INT64_MAX);
}

// The bounds apply to text given to set; def is stored without being compared with them.
int64_t* FlagSet::Int(std::string name, int64_t def, std::string usage, int64_t min, int64_t max) {
  auto v = std::make_unique<IntValue>(def, min, max);
  int64_t* p = &v->v;
  add(v.get(), std::move(name), std::move(usage));
  owned_.push_back(std::move(v));
  return p;
}

double* FlagSet::Float(std::string name, double def, std::string usage) {
  auto v = std::make_unique<FloatValue>(def);
  double* p = &v->v;
  add(v.get(), std::move(name), std::move(usage));
  owned_.push_back(std::move(v));
  return p;
}

bool* FlagSet::Bool(std::string name, bool def, std::string usage) {
  auto v = std::make_unique<BoolValue>(def);
  bool* p = &v->v;
  add(v.get(), std::move(name), std::move(usage));
  owned_.push_back(std::move(v));
  return p;
}

// The value stays the caller's: it is not added to owned_, and flags_ keeps only the pointer, so
// it must live as long as this set is used.
void FlagSet::Var(FlagValue* value, std::string name, std::string usage) {
  add(value, std::move(name), std::move(usage));
}

// A bad or repeated name is a mistake in the program, not in its input.
void FlagSet::add(FlagValue* value, std::string name, std::string usage) {
  // Doubles as the printf format below, so each message must have exactly one %s for the flag's
  // name.
  const char* problem = nullptr;
  if (name.starts_with('-')) {
    problem = "flag %s begins with -";
  } else if (name.find('=') != std::string::npos) {
    problem = "flag %s contains =";
  } else if (std::ranges::any_of(flags_, [&](const Flag& f) { return f.name == name; })) {
    problem = "flag redefined: %s";
  }
  if (problem) {
    std::fprintf(stderr, "%s: ", name_.c_str());
    std::fprintf(stderr, problem, name.c_str());
    std::fputc('\n', stderr);
    std::abort();
  }
  // Recorded now, because after Parse the value's own text would be the given one and the help
  // would show it as the default.
  std::string def = value->string();
  flags_.push_back(Flag{std::move(name), std::move(usage), value, std::move(def)});
}

// Puts the usage text under the message and uses 2 for an error, where a request for help gives 0.
FlagExit FlagSet::failf(std::string message) const {
  message += '\n';
  message += Usage();
  return FlagExit{2, std::move(message)};
}

std::expected<void, FlagExit> FlagSet::Parse(std::span<const std::string> args) {
  // Parsing again resets what was left over and which flags were given, but not the values: a flag
  // absent this time keeps what an earlier run stored. If Parse fails, rest_ stays empty and the
  // flags before the bad one keep their new values.
  rest_.clear();
  for (auto& f : flags_) f.isSet = false;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // The first argument that is no flag ends the flags; a lone "-" counts as such and stays in
    // the rest. A "--" also ends them but is itself dropped.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        i++;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(failf(fmt::format("bad flag syntax: {}", s)));
    }
    // Moves past the flag now, so that i already points at a possible value for it.
    i++;

    bool hasValue = false;
    std::string_view value;
    // Splits at the first =, so "-o=a=b" gives the value "a=b". "-o=" gives an empty value, which
    // hasValue keeps apart from none at all.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name = name.substr(0, eq);
    }

    auto it = std::ranges::find_if(flags_, [&](const Flag& f) { return f.name == name; });
    if (it == flags_.end()) {
      // Reached only when the program has not defined a flag of that name itself.
      if (name == "help" || name == "h") return std::unexpected(FlagExit{0, Usage()});
      return std::unexpected(failf(fmt::format("flag provided but not defined: -{}", name)));
    }
    FlagValue* fv = it->value;

    // A boolean flag never takes the next argument: in "-v false" v becomes true, and "false" ends
    // the flags as the first plain argument.
    if (fv->isBool()) {
      if (hasValue) {
        if (auto r = fv->set(value); !r) {
          return std::unexpected(failf(fmt::format("invalid boolean value {} for -{}: {}",
                                                   quote(value), name, r.error().message())));
        }
      } else if (auto r = fv->set("true"); !r) {
        return std::unexpected(
            failf(fmt::format("invalid boolean flag {}: {}", name, r.error().message())));
      }
      it->isSet = true;
      continue;
    }

    // The next argument is taken whatever it looks like, so "-n -5" passes -5 and "-o --" passes
    // "--" as the value.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return std::unexpected(failf(fmt::format("flag needs an argument: -{}", name)));
    if (auto r = fv->set(value); !r) {
      return std::unexpected(failf(fmt::format("invalid value {} for flag -{}: {}", quote(value),
                                               name, r.error().message())));
    }
    it->isSet = true;
  }
  // With "-n 3 a -v", where n takes a value, i stops at 2 and the rest is "a" and "-v": flags
  // after a plain argument are not parsed.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

// Tells whether the last Parse saw the flag, even if it was given its default value; an unknown
// name gives false.
bool FlagSet::isSet(std::string_view name) const {
  auto it = std::ranges::find_if(flags_, [&](const Flag& f) { return f.name == name; });
  return it != flags_.end() && it->isSet;
}

// Keeps the order of registration, unlike Usage. A default equal to the type's zero text is
// reported as empty.
std::vector<FlagInfo> FlagSet::list() const {
  std::vector<FlagInfo> out;
  for (const auto& f : flags_) {
    out.push_back(FlagInfo{f.name, f.usage, std::string(f.value->typeName()), f.value->isBool(),
                           f.defValue == f.value->zeroString() ? std::string() : f.defValue});
  }
  return out;
}

std::string FlagSet::Usage() const {
  std::string out = name_.empty() ? std::string("Usage:\n") : fmt::format("Usage of {}:\n", name_);
  // Sorts pointers, so that flags_ itself keeps its order and this method can be const.
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::ranges::sort(sorted, [](const Flag* a, const Flag* b) { return a->name < b->name; });

  for (const Flag* f : sorted) {
    auto [word, usage] = unquoteUsage(*f->value, f->usage);
    // "  -v" is exactly 4 characters and takes a tab; "  -n int" has 8 and moves its help to the
    // next line.
    std::string line = "  -" + f->name;
    if (!word.empty()) {
      line += ' ';
      line += word;
    }
    // A one-letter flag without a type word keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    // Further lines of a help text get the same indentation as the first.
    for (char c : usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (f->defValue != f->value->zeroString()) {
      // Only values made by String are quoted; a caller's own type registered with Var shows its
      // text as it is.
      if (dynamic_cast<const StringValue*>(f->value) != nullptr) {
        line += fmt::format(" (default {})", quote(f->defValue));
      } else {
        line += fmt::format(" (default {})", f->defValue);
      }
    }
    line += '\n';
    out += line;
  }
  return out;
}

// Appends instead of replacing, so a repeated flag collects its values in the order given.
Status stringList::set(std::string_view text) {
  items.emplace_back(text);
  return {};
}

// For display only: "a" and "b c" give "[a b c]", from which the items cannot be told apart again.
// An empty list gives "[]".
std::string stringList::string() const {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace brovik
