// Refs in their text form.

#include "functions/page/ref.h"

#include <fmt/format.h>

#include "functions/support/quote.h"

namespace brovik {

// Derives a document's token and converts refs between their struct and text forms. formatRef pads
// the token to four lowercase hex digits, the one spelling parseRef takes, so a ref whose node is
// in range parses back equal. parseRef works from left to right and returns at the first part that
// does not fit, quoting the whole text in the error.
uint16_t docToken(std::string_view loaderId) {
  uint32_t h = 2166136261u;
  for (unsigned char c : loaderId) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<uint16_t>(h & 0xffff);
}

std::string formatRef(const Ref& ref) { return fmt::format("e{}-{:04x}", ref.node, ref.doc); }

Result<Ref> parseRef(std::string_view text) {
  auto bad = [&](std::string_view why) { return fail(fmt::format("ref {} no valida: {}", quote(text), why)); };
  if (!text.starts_with('e')) return bad("se espera e<numero>-<4 hex>, como e41-7c2a");
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return bad("se espera e<numero>-<4 hex>, como e41-7c2a");
  std::string_view num = text.substr(1, dash - 1);
  std::string_view tok = text.substr(dash + 1);
  // No leading zeros, so a node has one spelling and node 0 has none.
  if (num.empty() || num[0] == '0') return bad("numero de nodo invalido");
  Ref ref;
  for (char c : num) {
    if (c < '0' || c > '9') return bad("numero de nodo invalido");
    // The browser's node ids are 32-bit signed integers.
    if (ref.node > (kMaxRefNode - (c - '0')) / 10) return bad("numero de nodo fuera de rango (maximo 2147483647)");
    // Never passes kMaxRefNode: after 214748364 a 7 is taken, but an 8 is refused above, as
    // (2147483647 - 8) / 10 is 214748363.
    ref.node = ref.node * 10 + (c - '0');
  }
  if (tok.size() != 4) return bad("el token del documento tiene 4 cifras hex");
  for (char c : tok) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return bad("el token del documento tiene 4 cifras hex");
    }
    // "7c2a" gives 7, 124, 1986, 31786; four digits always fit 16 bits.
    ref.doc = static_cast<uint16_t>(ref.doc * 16 + v);
  }
  return ref;
}

}  // namespace brovik
