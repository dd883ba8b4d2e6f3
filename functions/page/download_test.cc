// The names downloads are saved under.

#include "functions/page/download.h"

#include <gtest/gtest.h>

#include <string>

namespace brovik {
namespace {

TEST(Download, SafeFileNames) {
  struct Case {
    std::string suggested, name;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"dir/", "download"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {" . hidden", "hidden"},
      {"a\nb\x01" "c\x7f.txt", "abc.txt"},
      {"trailing. ", "trailing"},
      {"", "download"},
      {"informe a\xc3\xb1o.pdf", "informe a\xc3\xb1o.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.suggested), c.name) << c.suggested;
}

// A long name is cut on a character's boundary, its extension kept.
TEST(Download, LongNamesAreCut) {
  std::string stem;
  for (int i = 0; i < 150; i++) stem += "\xc3\xb1";  // 300 bytes
  std::string name = safeFileName(stem + ".tar.gz");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with("\xc3\xb1.gz")) << name;
  EXPECT_EQ(safeFileName(std::string(250, 'x')).size(), 200u);
}

TEST(Download, NumberedNames) {
  EXPECT_EQ(numberedFileName("report.csv", 1), "report (1).csv");
  EXPECT_EQ(numberedFileName("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numberedFileName("README", 3), "README (3)");
}

}  // namespace
}  // namespace brovik
