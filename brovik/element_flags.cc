// The flags naming an element.

#include "brovik/element_flags.h"

namespace brovik {

ElementFlags addElementFlags(Ctx& ctx, FlagSet& fs, std::string what, bool required) {
  ElementFlags f;
  if (required) what += Ctx::kUnlessRef;
  f.selector = fs.String("selector", "", std::move(what));
  f.ref = ctx.addRefFlag(fs);
  return f;
}

int checkElementFlags(Ctx& ctx, ElementFlags& flags, bool required) {
  return ctx.element(*flags.selector, *flags.ref, required, flags.target);
}

TextMatchFlags addTextMatchFlags(FlagSet& fs) {
  TextMatchFlags f;
  f.tag = fs.String("tag", "", "filtrar por tag (button, a, ...)");
  f.exact = fs.Bool("exact", false, "match exacto vs substring");
  f.caseSensitive = fs.Bool("case-sensitive", false, "comparacion case-sensitive");
  return f;
}

}  // namespace brovik
