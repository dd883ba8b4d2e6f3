// Refs in their text form.

#include "functions/page/ref.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

// Checks the text form of refs in both directions, and the token that goes into them. Refs at the
// edges of both fields go through formatRef and parseRef and must come back equal, while fixed
// strings pin the exact spelling. Malformed texts must each fail with their own message, and
// docToken is compared with itself and with a known hash.
TEST(Ref, FormatsAndParsesBack) {
  for (Ref r : {Ref{1, 0}, Ref{41, 0x7c2a}, Ref{2147483647, 0xffff}, Ref{7, 0x000f}}) {
    std::string text = formatRef(r);
    auto back = parseRef(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, r) << text;
  }
  EXPECT_EQ(formatRef(Ref{41, 0x7c2a}), "e41-7c2a");
  EXPECT_EQ(formatRef(Ref{5, 0x00a0}), "e5-00a0");
}

// The order of parseRef's checks decides which reason a text gets, so each case pins the whole
// message. The node 4294967338 is 2^32 + 42: it would pass as 42 if the number were cut to 32 bits
// before the range check.
TEST(Ref, RefusesWhatIsNotOne) {
  struct Case {
    std::string text, why;
  } cases[] = {
      {"", "se espera e<numero>-<4 hex>, como e41-7c2a"},
      {"41-7c2a", "se espera e<numero>-<4 hex>, como e41-7c2a"},
      {"e417c2a", "se espera e<numero>-<4 hex>, como e41-7c2a"},
      {"e-7c2a", "numero de nodo invalido"},
      {"e0-7c2a", "numero de nodo invalido"},
      {"e041-7c2a", "numero de nodo invalido"},
      {"e4x-7c2a", "numero de nodo invalido"},
      {"e2147483648-7c2a", "numero de nodo fuera de rango (maximo 2147483647)"},
      {"e4294967338-7c2a", "numero de nodo fuera de rango (maximo 2147483647)"},
      {"e1234567890123456789012-7c2a", "numero de nodo fuera de rango (maximo 2147483647)"},
      {"e41-7c2", "el token del documento tiene 4 cifras hex"},
      {"e41-7c2ab", "el token del documento tiene 4 cifras hex"},
      {"e41-7C2A", "el token del documento tiene 4 cifras hex"},
      {"e41-7c2g", "el token del documento tiene 4 cifras hex"},
      {"e41-7c-2", "el token del documento tiene 4 cifras hex"},
      {"e41-7c2a ", "el token del documento tiene 4 cifras hex"},
  };
  for (const auto& c : cases) {
    auto r = parseRef(c.text);
    ASSERT_FALSE(r) << c.text;
    // The quoted text is built by hand here, which holds as long as no case contains a character
    // that needs escaping.
    EXPECT_EQ(r.error().message(), "ref \"" + c.text + "\" no valida: " + c.why) << c.text;
  }
}

// The token is a function of the loader id alone, so that every process
// derives the same one; different ids give different tokens (here).
TEST(Ref, DocTokenIsTheLoaderIdsHash) {
  EXPECT_EQ(docToken("6526237D380654F39719FE60D8DE9DF5"), docToken("6526237D380654F39719FE60D8DE9DF5"));
  // The two ids differ only in their last character.
  EXPECT_NE(docToken("6526237D380654F39719FE60D8DE9DF5"), docToken("6526237D380654F39719FE60D8DE9DF6"));
  // FNV-1a of "" is 0x811c9dc5.
  EXPECT_EQ(docToken(""), 0x9dc5);
}

}  // namespace
}  // namespace brovik
