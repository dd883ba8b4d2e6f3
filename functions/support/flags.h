// Command-line flag sets.
//
// Syntax: -name or --name; values as -name=value or -name value; boolean
// flags take a value only after "=" (1 t T TRUE true True 0 f F FALSE false
// False); integers with optional sign, decimal or with the prefixes 0x, 0o,
// leading 0, 0b, underscores between digits, within int64; float flags
// decimal numbers ("0.5", "1e-1"), finite. Parsing stops
// before the first argument that is not a flag (no leading dash, or "-"
// alone) and just after "--". A repeated flag keeps its last value.
// -h, -help, --h, --help (also with "=value") ask for help unless defined.
//
// Errors are not printed here: Parse returns what the front end must write
// to standard error and the exit status to end with (2 for a malformed
// argument: message line and listing; 0 for help: the listing alone).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

// A flag's value: how it parses and how it reads back.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Parses and stores the text; the error's message is what the parser
  // shows after the value ("parse error", "value out of range").
  virtual Status set(std::string_view text) = 0;
  virtual std::string string() const = 0;
  // The word shown in the listing after the name ("string", "int",
  // "value"; empty for booleans).
  virtual std::string_view typeName() const = 0;
  virtual bool isBool() const { return false; }
  // The text of the type's zero value, to decide whether the listing shows
  // the default ("", "0", "false", "[]").
  virtual std::string zeroString() const = 0;
};

// Ends the parse: write `output` to standard error, exit with `status`.
struct FlagExit {
  int status;
  std::string output;
};

// A defined flag as the listing shows it: `def` is empty when the default
// is the type's zero value.
struct FlagInfo {
  std::string name;
  std::string usage;
  std::string type;
  bool isBool = false;
  std::string def;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns the flag's storage, owned by the set and read after Parse.
  std::string* String(std::string name, std::string def, std::string usage);
  int64_t* Int(std::string name, int64_t def, std::string usage);
  // An integer that must lie within [min, max]; any other is a malformed
  // argument ("value out of range").
  int64_t* Int(std::string name, int64_t def, std::string usage, int64_t min, int64_t max);
  // A decimal number, shown as "float" in the listing.
  double* Float(std::string name, double def, std::string usage);
  bool* Bool(std::string name, bool def, std::string usage);
  // A flag with a value type of the caller's (the set does not own it).
  void Var(FlagValue* value, std::string name, std::string usage);

  std::expected<void, FlagExit> Parse(std::span<const std::string> args);

  // Whether the last Parse gave the flag a value.
  bool isSet(std::string_view name) const;

  // The flags in the order they were defined.
  std::vector<FlagInfo> list() const;

  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <name>:" and one entry per flag in ascending name order.
  std::string Usage() const;

  const std::string& name() const { return name_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    FlagValue* value;
    std::string defValue;
    bool isSet = false;
  };
  void add(FlagValue* value, std::string name, std::string usage);
  FlagExit failf(std::string message) const;

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::unique_ptr<FlagValue>> owned_;
  std::vector<std::string> rest_;
};

// A repeatable text flag: every occurrence appends its text unchanged.
// Reads back as "[a b c]" ("[]" when empty).
class stringList : public FlagValue {
 public:
  std::vector<std::string> items;

  Status set(std::string_view text) override;
  std::string string() const override;
  std::string_view typeName() const override { return "value"; }
  std::string zeroString() const override { return "[]"; }
};

}  // namespace brovik
