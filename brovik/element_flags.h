// The flags that name the element an action acts on, defined and read in
// one place for every subcommand that takes one.
#pragma once

#include <string>

#include "brovik/cli.h"
#include "functions/page/element.h"
#include "functions/page/find_text.h"

namespace brovik {

struct ElementFlags {
  std::string* selector = nullptr;
  std::string* ref = nullptr;
  // Set by checkElementFlags: what they name (empty when neither was
  // given and none is required).
  ElementTarget target;

  // After checkElementFlags: how the element they name is found.
  Locator locator() const { return locate(target); }
};

// Defines --selector, with `what` as its help text (then, when `required`,
// that it is needed unless --ref is given), and --ref (a ref as snapshot
// prints it, in its place).
ElementFlags addElementFlags(Ctx& ctx, FlagSet& fs, std::string what = "selector CSS", bool required = true);

// After parsing: -1 when the flags name an element (or, with `required`
// false, neither is given), else the status to end with once the message
// is written ("--selector obligatorio" 1; both given or a ref that does
// not parse, 2).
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
