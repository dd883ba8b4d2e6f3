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

  // After parsing: the element they name.
  Locator locator() const;
};

// Defines --selector, with `usage` as its help text.
ElementFlags addElementFlags(FlagSet& fs, std::string usage = "selector CSS (obligatorio)");

// After parsing: -1 when the flags name an element, else the status to
// end with once the message is written ("--selector obligatorio").
int checkElementFlags(Ctx& ctx, const ElementFlags& flags);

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
