#include "functions/support/glob.h"

#include <gtest/gtest.h>

#include <string_view>

namespace brovik {
namespace {

TEST(Glob, MatchesTheWholeText) {
  struct Case {
    std::string_view pattern, text;
    bool want;
  };
  const Case cases[] = {
      {"http://h/a", "http://h/a", true},
      {"http://h/a", "http://h/ab", false},  // whole text, not a prefix
      {"*/done", "http://127.0.0.1:8080/x/done", true},
      {"*/done", "http://127.0.0.1:8080/done?x=1", false},
      {"*/done*", "http://127.0.0.1:8080/done?x=1", true},
      {"**", "", true},
      {"*", "", true},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b*c", "xxaxxbxxbxxc", true},
      {"*a*b*c", "xxaxxbxxbxxcx", false},
      {"*?", "", false},
      {"\\*x", "*x", true},
      {"\\*x", "ax", false},
      {"\\?", "?", true},
      {"a\\", "a\\", true},  // a lone backslash at the end is itself
      {"*#step-2", "http://h/p#step-2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(globMatch(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
}

// Many stars against a long text that does not match end quickly (no
// exponential backtracking).
TEST(Glob, ManyStarsStayLinear) {
  std::string pattern, text(20000, 'a');
  for (int i = 0; i < 30; i++) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(globMatch(pattern, text));
}

}  // namespace
}  // namespace brovik
