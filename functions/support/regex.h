// Regular expressions matched in time linear in the text and in memory
// bounded ahead of time (RE2): no pattern and no text can make a match
// run away or exhaust the stack, whatever a user or a page supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "functions/support/error.h"

namespace re2 {
class RE2;
}

namespace brovik {

// The memory one compiled expression may take (its program and the
// automata built while matching); a pattern that needs more is refused.
inline constexpr int64_t kRegexMemory = 8 << 20;

class Regex {
 public:
  // Compiles pattern in RE2's syntax (Perl's and ECMAScript's without
  // backreferences and lookaround), UTF-8. A pattern the engine refuses
  // (bad syntax, nested too deeply, too large) fails with its reason.
  static Result<Regex> compile(std::string_view pattern);

  // Whether the expression matches somewhere in text.
  bool search(std::string_view text) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace brovik
