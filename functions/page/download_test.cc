// The names downloads are saved under, and a download's end.

#include "functions/page/download.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "functions/page/fake_browser.h"

namespace brovik {
namespace {

using testing::FakeBrowser;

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

// The page closing while its download runs ends the wait at once with
// that cause (the download's events came through the page's session),
// and leaves nothing of brovik's in the directory.
TEST(CdpDownload, APageClosedMeanwhileSaysSo) {
  char dir[] = "/tmp/brovik-download-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  FakeBrowser fake(
      [](const FakeBrowser::Command& c) -> std::string {
        if (c.method == "Page.getFrameTree") return testing::kFrameTree;
        if (c.method == "Page.createIsolatedWorld") return testing::kWorld;
        if (c.method != "Runtime.callFunctionOn") return testing::kOk;
        if (c.params.find("\"objectId\"") == std::string::npos) return testing::elementAnswer("E1");
        return testing::valueAnswer(R"({"s":"ok","x":5,"y":5,"l":0,"t":0,"w":10,"h":10})");
      },
      // Once the click is done: the download begins, then the page closes.
      [](const FakeBrowser::Command& c) -> std::vector<std::string> {
        if (c.method != "Runtime.releaseObjectGroup") return {};
        return {R"({"method":"Browser.downloadWillBegin","params":{"guid":"g1","suggestedFilename":"a.zip"}})",
                R"({"method":"Inspector.detached","params":{"reason":"target_closed"}})"};
      });
  auto c = fake.connect();
  ASSERT_TRUE(c);
  DownloadOpts opts;
  opts.outDir = dir;
  opts.timeout = std::chrono::seconds(20);
  auto r = CdpDownload(c.get(), bySelector("#d"), opts);
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error().message(), "cdp download: la pestana se cerro");
  c.reset();
  DIR* d = opendir(dir);
  ASSERT_TRUE(d);
  int entries = 0;
  while (readdir(d)) entries++;
  closedir(d);
  EXPECT_EQ(entries, 2);  // . and ..
  rmdir(dir);
}

}  // namespace
}  // namespace brovik
