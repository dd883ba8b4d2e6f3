// The flags naming an element.

#include "brovik/element_flags.h"

namespace brovik {

Locator ElementFlags::locator() const { return bySelector(*selector); }

ElementFlags addElementFlags(FlagSet& fs, std::string usage) {
  ElementFlags f;
  f.selector = fs.String("selector", "", std::move(usage));
  return f;
}

int checkElementFlags(Ctx& ctx, const ElementFlags& flags) {
  if (flags.selector->empty()) return ctx.fail("--selector obligatorio");
  return -1;
}

TextMatchFlags addTextMatchFlags(FlagSet& fs) {
  TextMatchFlags f;
  f.tag = fs.String("tag", "", "filtrar por tag (button, a, ...)");
  f.exact = fs.Bool("exact", false, "match exacto vs substring");
  f.caseSensitive = fs.Bool("case-sensitive", false, "comparacion case-sensitive");
  return f;
}

}  // namespace brovik
