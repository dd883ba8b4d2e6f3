// Unified line diffs.

#include "functions/support/line_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace brovik {
namespace {

TEST(LineDiff, Hunks) {
  struct Case {
    std::string what, before, after, diff;
  } cases[] = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"equal but the last line break", "a\nb", "a\nb\n", ""},
      {"both empty", "", "", ""},
      {"one changed line", "a\nb\nc\n", "a\nB\nc\n", "--- x\n+++ y\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"added at the end", "a\n", "a\nb\n", "--- x\n+++ y\n@@ -1,1 +1,2 @@\n a\n+b\n"},
      {"from nothing", "", "a\nb\n", "--- x\n+++ y\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"to nothing", "a\n", "", "--- x\n+++ y\n@@ -1,1 +0,0 @@\n-a\n"},
      {"removed first", "a\nb\nc\nd\ne\n", "b\nc\nd\ne\n", "--- x\n+++ y\n@@ -1,4 +1,3 @@\n-a\n b\n c\n d\n"},
      // Two changes far apart are two hunks, each with three lines of
      // context; near ones share theirs.
      {"far apart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "0\n2\n3\n4\n5\n6\n7\n8\n9\nX\n",
       "--- x\n+++ y\n@@ -1,4 +1,4 @@\n-1\n+0\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+X\n"},
      {"near", "1\n2\n3\n4\n5\n", "0\n2\n3\n4\nX\n",
       "--- x\n+++ y\n@@ -1,5 +1,5 @@\n-1\n+0\n 2\n 3\n 4\n-5\n+X\n"},
      // A moved line is one removal and one addition, the rest kept.
      {"moved", "a\nb\nc\nd\n", "b\nc\na\nd\n", "--- x\n+++ y\n@@ -1,4 +1,4 @@\n-a\n b\n c\n+a\n d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unifiedDiff(c.before, c.after, "x", "y"), c.diff) << c.what;
}

// Texts too far apart for the shortest search still give a diff that
// turns one into the other.
TEST(LineDiff, FarApartTexts) {
  std::string before = "head\n", after = "head\n";
  for (int i = 0; i < 3000; i++) {
    before += "a" + std::to_string(i) + "\n";
    after += "b" + std::to_string(i) + "\n";
  }
  before += "tail\n";
  after += "tail\n";
  std::string d = unifiedDiff(before, after, "x", "y");
  EXPECT_TRUE(d.starts_with("--- x\n+++ y\n@@ -1,3002 +1,3002 @@\n head\n-a0\n")) << d.substr(0, 80);
  EXPECT_TRUE(d.ends_with("+b2999\n tail\n"));
}

}  // namespace
}  // namespace brovik
