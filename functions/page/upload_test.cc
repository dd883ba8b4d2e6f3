// What upload checks of its files: before sending them (a file of /proc
// says it is empty) and in what the input read back.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "functions/page/form.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

struct Files {
  std::string dir;
  Files() {
    char tmpl[] = "/tmp/brovik-upload-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Files() { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string make(const std::string& name, const std::string& text) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  }
};

TEST(Upload, FilesThatDoNotHoldWhatTheirSizeSays) {
  Files f;
  const std::string a = f.make("a.txt", "twelve bytes");
  EXPECT_EQ(checkUploadFile(a).value_or("error"), a);
  EXPECT_EQ(checkUploadFile(f.make("empty", "")).value_or("error"), f.dir + "/empty");
  EXPECT_EQ(checkUploadFile(f.make("big", std::string(200000, 'b'))).value_or("error"), f.dir + "/big");
  // /proc/version says 0 bytes and holds a line.
  auto proc = checkUploadFile("/proc/version");
  ASSERT_FALSE(proc);
  EXPECT_TRUE(proc.error().message().starts_with("archivo \"/proc/version\": dice ocupar 0 bytes y tiene "))
      << proc.error().message();
  EXPECT_TRUE(proc.error().message().ends_with(" (un archivo de /proc o /sys no se sube)")) << proc.error().message();
}

TEST(Upload, WhatTheInputReadBack) {
  Files f;
  const std::string a = f.make("a.txt", "twelve bytes");
  const std::string b = f.make("b.txt", "");
  const std::string gone = f.dir + "/gone.txt";
  struct Case {
    std::string taken;
    std::vector<std::string> files;
    std::string err;  // empty: accepted
  } cases[] = {
      {R"([["a.txt",12],["b.txt",0]])", {a, b}, ""},
      {R"([["a.txt",0]])", {a}, "el input \"#f\" tomo \"a.txt\" con 0 bytes, no los 12 del archivo"},
      {R"([["a.txt",12]])", {a, b}, "el input \"#f\" tomo 1 archivos, no 2"},
      {R"([])", {a}, "el input \"#f\" tomo 0 archivos, no 1"},
      {R"([["b.txt",0],["a.txt",12]])", {a, b}, "el input \"#f\" tomo \"b.txt\" en lugar de \"a.txt\""},
      {R"(["a.txt"])", {a}, "el input \"#f\" tomo \"\" en lugar de \"a.txt\""},
      {R"([["gone.txt",0]])", {gone},
       "archivo \"" + gone + "\": no such file or directory (el navegador no pudo leerlo)"},
  };
  for (const auto& c : cases) {
    auto doc = parseJson(std::string_view(c.taken));
    ASSERT_TRUE(doc) << c.taken;
    auto st = checkTakenFiles(doc->root, c.files, "\"#f\"");
    EXPECT_EQ(st ? std::string() : st.error().message(), c.err) << c.taken;
  }
}

}  // namespace
}  // namespace brovik
