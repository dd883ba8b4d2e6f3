// The flags naming an element.

#include "brovik/element_flags.h"

#include <vector>

namespace brovik {

ElementFlags addElementFlags(Ctx& ctx, FlagSet& fs, std::string what, bool required, const QueryFlagNames& names) {
  ElementFlags f;
  if (required) what += Ctx::kUnlessRef;
  f.selector = fs.String("selector", "", std::move(what));
  f.ref = ctx.addRefFlag(fs);
  f.query = addQueryFlags(fs, names);
  ctx.addFrameFlag();
  return f;
}

QueryFlags addQueryFlags(FlagSet& fs, const QueryFlagNames& names) {
  QueryFlags q;
  q.names = names;
  q.role = fs.String("role", "", "rol accesible del elemento, como lo imprime snapshot (en lugar de --selector)");
  q.name = fs.String("name", "", "con --role: nombre accesible (subcadena, sin distinguir mayusculas)");
  q.exact = fs.Bool(names.exact, false,
                    "con --role, --" + names.label + ", --placeholder, --alt o --title: el texto entero, distinguiendo "
                    "mayusculas");
  q.label = fs.String(names.label, "", "control de formulario por su etiqueta (en lugar de --selector)");
  q.placeholder = fs.String("placeholder", "", "elemento por su placeholder (en lugar de --selector)");
  q.alt = fs.String("alt", "", "elemento por su texto alt (en lugar de --selector)");
  q.title = fs.String("title", "", "elemento por su atributo title (en lugar de --selector)");
  q.testId = fs.String("test-id", "", "elemento por su data-testid (en lugar de --selector)");
  return q;
}

int checkElementFlags(Ctx& ctx, ElementFlags& flags, bool required) {
  const QueryFlags& q = flags.query;
  // Every way of naming the element given, in the order they are told.
  std::vector<std::string> given;
  if (!flags.selector->empty()) given.push_back("selector");
  if (!flags.ref->empty()) given.push_back("ref");
  struct Way {
    std::string flag;
    const std::string* value;
    ElementQuery::Kind kind;
  };
  const Way ways[] = {{"role", q.role, ElementQuery::Role},
                      {q.names.label, q.label, ElementQuery::Label},
                      {"placeholder", q.placeholder, ElementQuery::Placeholder},
                      {"alt", q.alt, ElementQuery::Alt},
                      {"title", q.title, ElementQuery::Title},
                      {"test-id", q.testId, ElementQuery::TestId}};
  const Way* way = nullptr;
  for (const Way& w : ways) {
    if (w.value->empty()) continue;
    given.push_back(w.flag);
    way = &w;
  }
  if (given.size() > 1) return ctx.usageError("--{} y --{} no se combinan", given[0], given[1]);
  if (q.role->empty() && !q.name->empty()) return ctx.usageError("--name requiere --role");
  if (*q.exact && !way) {
    return ctx.usageError("--{} requiere --role, --{}, --placeholder, --alt o --title", q.names.exact, q.names.label);
  }
  if (!way) return ctx.element(*flags.selector, *flags.ref, required, flags.target);
  ElementQuery query;
  query.kind = way->kind;
  query.text = *way->value;
  query.name = *q.name;
  query.exact = *q.exact;
  flags.target = ElementTarget(query);
  flags.target.frame = ctx.frame();
  return -1;
}

TextMatchFlags addTextMatchFlags(FlagSet& fs) {
  // All three pointers have to be set here, because opts() dereferences each of them.
  TextMatchFlags f;
  f.tag = fs.String("tag", "", "filtrar por tag (button, a, ...)");
  f.exact = fs.Bool("exact", false, "match exacto vs substring");
  f.caseSensitive = fs.Bool("case-sensitive", false, "comparacion case-sensitive");
  return f;
}

}  // namespace brovik
