// The flags that name the element an action acts on, defined and read in
// one place for every subcommand that takes one.
#pragma once

#include <string>

#include "brovik/cli.h"
#include "functions/page/element.h"
#include "functions/page/find_text.h"

namespace brovik {

// How a subcommand with flags of its own named label or exact names
// the query's.
struct QueryFlagNames {
  std::string label = "label";
  std::string exact = "exact";
};

// The flags that name an element by what its user sees, beside
// --selector and --ref: --role (with --name and --exact), --label,
// --placeholder, --alt, --title and --test-id.
struct QueryFlags {
  std::string* role = nullptr;
  std::string* name = nullptr;
  bool* exact = nullptr;
  std::string* label = nullptr;
  std::string* placeholder = nullptr;
  std::string* alt = nullptr;
  std::string* title = nullptr;
  std::string* testId = nullptr;
  // The names --label and --exact go by.
  QueryFlagNames names;
};

struct ElementFlags {
  std::string* selector = nullptr;
  std::string* ref = nullptr;
  QueryFlags query;
  // Set by checkElementFlags: what they name (empty when neither was
  // given and none is required).
  ElementTarget target;

  // After checkElementFlags: how the element they name is found.
  Locator locator() const { return locate(target); }
};

// Defines --selector, with `what` as its help text (then, when `required`,
// that it is needed unless --ref is given), and --ref (a ref as snapshot
// prints it, in its place).
// And the query flags (addQueryFlags).
ElementFlags addElementFlags(Ctx& ctx, FlagSet& fs, std::string what = "selector CSS", bool required = true,
                             const QueryFlagNames& names = {});

// Defines the query flags for a subcommand that defines its own
// --selector and --ref.
QueryFlags addQueryFlags(FlagSet& fs, const QueryFlagNames& names = {});

// After parsing: -1 when the flags name an element (or, with `required`
// false, neither is given), else the status to end with once the message
// is written ("--selector obligatorio" 1; two ways of naming it given, a
// ref that does not parse, --name without --role, --exact without a
// way it applies to, 2).
int checkElementFlags(Ctx& ctx, ElementFlags& flags, bool required = true);

// find-by-text's --tag, --exact and --case-sensitive, for the
// subcommands that match a text as it does.
struct TextMatchFlags {
  std::string* tag = nullptr;
  bool* exact = nullptr;
  bool* caseSensitive = nullptr;

  // After parsing: the options they give.
  FindByTextOpts opts() const { return FindByTextOpts{*tag, *exact, *caseSensitive}; }
};
TextMatchFlags addTextMatchFlags(FlagSet& fs);

}  // namespace brovik
