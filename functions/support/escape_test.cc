/*
 * Tables of input and expected output check queryEscape, pathEscape and queryUnescape in turn. The
 * last test also feeds queryEscape's result back into queryUnescape and expects the starting text.
 */
#include "functions/support/escape.h"

#include <gtest/gtest.h>

#include <string_view>

namespace brovik {
namespace {

struct Case {
  std::string_view in, want;
};

TEST(QueryEscape, EveryByteButTheUnreservedIsEscaped) {
  // The row of raw bytes gives its length, since a plain literal would end at the NUL and test an
  // empty string.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"about:blank#a b", "about%3Ablank%23a%20b"},
      {"http://h/a b.html", "http%3A%2F%2Fh%2Fa%20b.html"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"$,/;?@", "%24%2C%2F%3B%3F%40"},
      {"100%", "100%25"},
      {"!*'()\"", "%21%2A%27%28%29%22"},
      {"é", "%C3%A9"},
      {std::string_view("\x00\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(queryEscape(c.in), c.want) << c.in;
}

TEST(PathEscape, MatchesGoPathEscape) {
  // Unlike in a query, $ & + = : @ pass through here, while / must not, or it would split the
  // segment.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"$&+=:@", "$&+=:@"},
      {"a/b c", "a%2Fb%20c"},
      {";,?", "%3B%2C%3F"},
      {"a%b#c", "a%25b%23c"},
      {"!*'()", "%21%2A%27%28%29"},
      {"é", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(pathEscape(c.in), c.want) << c.in;
}

TEST(QueryUnescape, UndoesQueryEscape) {
  const Case cases[] = {
      {"", ""},
      {"two%20words", "two words"},
      {"a+b", "a b"},
      {"%26%3d%3D", "&=="},
      {"%C3%A9", "é"},
      {"%2B", "+"},
      {"%00x", std::string_view("\x00x", 2)},
      // A % without two hex digits stays.
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(queryUnescape(c.in), c.want) << c.in;
  // The + in "a+b=c&d" survives only because it is escaped to %2B first; a bare + would come back
  // as a space.
  for (std::string_view s : {"about:blank#a b", "a+b=c&d", "100%", "é", "\x01\xff"}) {
    EXPECT_EQ(queryUnescape(queryEscape(s)), s);
  }
}

}  // namespace
}  // namespace brovik
