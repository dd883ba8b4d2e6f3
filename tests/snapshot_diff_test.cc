// snapshot --diff against a real headless Chromium: what changed on the
// page since an outline saved to a file, as a unified diff.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class SnapshotDiff : public BrowserTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"navigate", "--url", server.url("/focus.html")}).status, 0);
    char tmpl[] = "/tmp/brovik-snapshot-diff-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    file = tmpl;
    RunResult r = run({"snapshot"});
    ASSERT_EQ(r.status, 0) << r.err;
    saved = r.out;
    std::ofstream(file) << saved;
    for (size_t at = 0, nl; (nl = saved.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(saved.substr(at, nl - at));
    }
  }
  void TearDown() override { unlink(file.c_str()); }
  std::string file, saved;
  std::vector<std::string> lines;  // the saved outline's
  HttpServer server{serveFixture};
};

// Only what changed, with the refs as they were: a field's new value and
// a text changed.
TEST_F(SnapshotDiff, WhatChangedSinceTheSavedOutline) {
  ASSERT_EQ(lines.size(), 5u) << saved;
  ASSERT_EQ(lines[2], "- text \"plain\"");
  ASSERT_EQ(eval("b.value = 'hola'; plain.textContent = 'changed'; 1"), "1");
  RunResult r = run({"snapshot", "--diff", file});
  EXPECT_EQ(r.out, "--- " + file + "\n+++ snapshot\n@@ -1,5 +1,5 @@\n " + lines[0] + "\n-" + lines[1] + "\n-" +
                       lines[2] + "\n+" + lines[1] + " value=\"hola\"\n+- text \"changed\"\n " + lines[3] + "\n " +
                       lines[4] + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // In a batch too; an outline with nothing changed prints nothing.
  std::ofstream(file) << run({"snapshot"}).out;
  RunOptions opts;
  opts.input = "snapshot --diff " + file + "\n";
  r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(SnapshotDiff, UsageErrors) {
  RunResult r = runBrovik({"snapshot", "--diff", "/nonexistent/outline.txt", "--port", "1"});
  EXPECT_EQ(r.err, "brovik: snapshot: --diff: open /nonexistent/outline.txt: no such file or directory\n");
  EXPECT_EQ(r.status, 2);
  r = runBrovik({"snapshot", "--diff", file, "--format", "json", "--port", "1"});
  EXPECT_EQ(r.err, "brovik: --diff es solo para --format text\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace brovik::e2e
