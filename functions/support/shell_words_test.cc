/*
 * Runs splitShellWords over lines with their expected words, then over lines that must fail with
 * an exact message.
 */
#include "functions/support/shell_words.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(ShellWords, SplitsAsAShellWould) {
  struct Case {
    std::string line;
    // Raw strings show the backslashes as the splitter receives them. Adjacent quoted pieces join,
    // so 'it''s' gives its, while '' and "" each count as a word. Variables, globs and operators
    // come through as plain text.
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"evaluate --js 1+1", {"evaluate", "--js", "1+1"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"a 'b c' d", {"a", "b c", "d"}},
      {"'it''s'", {"its"}},
      {R"('a\b "c" $x')", {R"(a\b "c" $x)"}},
      {R"("a \"b\" \\ \$ \` \n")", {R"(a "b" \ $ ` \n)"}},
      {R"("$HOME" '$HOME' $HOME)", {"$HOME", "$HOME", "$HOME"}},
      {R"(a\ b \'c \"d \\)", {"a b", "'c", "\"d", "\\"}},
      {R"(x'y'"z"w)", {"xyzw"}},
      {"'' \"\" x", {"", "", "x"}},
      {"*.txt ~ a;b |c", {"*.txt", "~", "a;b", "|c"}},
      {"caf\xc3\xa9 '\xc3\xb1'", {"caf\xc3\xa9", "\xc3\xb1"}},
  };
  for (const auto& c : cases) {
    auto r = splitShellWords(c.line);
    // Must stop here on failure, since the result is dereferenced next.
    ASSERT_TRUE(r) << c.line << ": " << r.error().message();
    EXPECT_EQ(*r, c.words) << c.line;
  }
}

TEST(ShellWords, UnterminatedQuotesFail) {
  struct Case {
    std::string line;
    std::string err;
  } cases[] = {
      {"a 'b", "comillas sin cerrar"},
      {"a \"b", "comillas sin cerrar"},
      {R"("a\")", "comillas sin cerrar"},
      {"a \\", "barra invertida al final de la linea"},
  };
  for (const auto& c : cases) {
    auto r = splitShellWords(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().message(), c.err) << c.line;
  }
}

}  // namespace
}  // namespace brovik
