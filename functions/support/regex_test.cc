// Regular expressions that no pattern or text can make run away.

#include "functions/support/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace brovik {
namespace {

TEST(Regex, FindsThePatternAnywhere) {
  struct Case {
    std::string pattern, text;
    bool found;
  } cases[] = {
      {"step=[0-9]+", "http://h/a?step=12", true},
      {"step=[0-9]+", "http://h/a?step=x", false},
      {"^https://", "http://h/", false},
      {"/done$", "http://h/checkout/done", true},
      {"(?i)DONE", "http://h/done", true},
      {"caf\xc3\xa9", "http://h/caf\xc3\xa9", true},  // UTF-8 as one character
      {"h/.$", "http://h/\xc3\xa9", true},
      {"", "anything", true},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error().message();
    EXPECT_EQ(re->search(c.text), c.found) << c.pattern << " in " << c.text;
  }
}

TEST(Regex, WhatTheEngineRefusesSaysWhy) {
  struct Case {
    std::string pattern, err;
  } cases[] = {
      {"(a", "missing ): (a"},
      {"a)", "unexpected ): a)"},
      {"(a)\\1", "invalid escape sequence: \\1"},
      {"a(?=b)", "invalid perl operator: (?="},
      {"[z-a]", "invalid character class range: z-a"},
      {"\xff", "invalid UTF-8"},
      {"(((a{100}){100}){100})", "invalid repetition size: {100}"},
      {"\\pL{1000}\\pL{1000}\\pL{1000}", "pattern too large - compile failed"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re) << c.pattern.substr(0, 40);
    EXPECT_EQ(re.error().message().substr(0, 200), c.err.substr(0, 200)) << c.pattern.substr(0, 40);
  }
}

// Patterns that take a backtracking engine exponential time or a deep
// recursion, on long texts: here they end, with the right answer.
TEST(Regex, NoPatternOrTextRunsAway) {
  const std::string as = "http://h/#" + std::string(100000, 'a');
  struct Case {
    std::string pattern, text;
    bool found;
  } cases[] = {
      {"(a+)+$", as + "b", false},
      {"(a+)+$", as, true},
      {"(a|aa)*b", as, false},
      {"(ab)*c", [] {
         std::string t = "http://h/#";
         while (t.size() < 40000) t += "ab";
         return t + "c";
       }(), true},
      {"(x+x+)+y", std::string(50000, 'x'), false},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error().message();
    EXPECT_EQ(re->search(c.text), c.found) << c.pattern;
  }
  // Deep nesting compiles and matches without recursion (a recursive
  // engine overflows its stack here).
  auto deep = Regex::compile(std::string(20000, '(') + "a" + std::string(20000, ')'));
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_TRUE(deep->search("xa"));
  EXPECT_FALSE(deep->search(std::string(40000, 'b')));
}

}  // namespace
}  // namespace brovik
