// Matching a whole text against a shell-like pattern, for addresses.
#pragma once

#include <string_view>

namespace brovik {

// Whether the whole of `text` matches `pattern`: `*` stands for any run
// of bytes (slashes included, as an address has many), `?` for any one
// byte, `\` makes the next character stand for itself; every other byte
// for itself. No character classes.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace brovik
