#include "functions/support/spaces.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(Spaces, CollapseAndLower) {
  struct Case {
    std::string_view in, collapsed, lower;
  } cases[] = {
      {"", "", ""},
      {" \t\n\r\f", "", " \t\n\r\f"},
      {"  Sign \n\t in  ", "Sign in", "  sign \n\t in  "},
      {"a\vb", "a\vb", "a\vb"},  // a vertical tab is not counted as space
      {"\xc3\x89T\xc3\xa9", "\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9"},  // only ASCII letters change
  };
  for (const auto& k : cases) {
    EXPECT_EQ(collapseSpaces(k.in), k.collapsed) << k.in;
    EXPECT_EQ(asciiLower(k.in), k.lower) << k.in;
  }
}

}  // namespace
}  // namespace brovik
