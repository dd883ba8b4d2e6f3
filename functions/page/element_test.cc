// The text form of a frame path (--frame).

#include "functions/page/element.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(FramePath, LevelsSplitAtTheirMarks) {
  struct Case {
    std::string text;
    FramePath path;
  } cases[] = {
      {"#pay", {"#pay"}},
      {"iframe[name=checkout]", {"iframe[name=checkout]"}},
      {"#pay >> #3ds", {"#pay", "#3ds"}},
      {"#a>>#b>>  iframe.c  ", {"#a", "#b", "iframe.c"}},
      // A child combinator is part of its level's selector.
      {"div > iframe >> form iframe", {"div > iframe", "form iframe"}},
  };
  for (const auto& c : cases) {
    auto path = parseFramePath(c.text);
    ASSERT_TRUE(path) << c.text << ": " << path.error().message();
    EXPECT_EQ(*path, c.path) << c.text;
  }
}

TEST(FramePath, AnEmptyLevelIsRefused) {
  for (std::string text : {"", " ", "#a >> ", ">> #a", "#a >>>> #b"}) {
    auto path = parseFramePath(text);
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error().message(),
              "--frame \"" + text + "\" no valido: cada nivel es un selector CSS (F >> G)");
  }
}

}  // namespace
}  // namespace brovik
