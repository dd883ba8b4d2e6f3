// Whole files: screenshot and har-record writing onto a full disk (a small
// tmpfs in a mount namespace of the test's own) keep the old file and
// leave nothing else behind; with room again they replace it whole.

#include <gtest/gtest.h>

#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// Mounts a 64 KiB tmpfs on $1 in a new mount namespace, puts an old file
// "out" there and fills the rest; then runs the command (the remaining
// arguments) twice: on the full disk, and once the filler is gone. After
// each run it prints "--- <status>", the directory's names and the start
// of "out".
const char* kScript = R"(d=$1; shift
mount -t tmpfs -o size=64k tmpfs "$d" || exit 99
printf 'old content' > "$d/out"
cat /dev/zero > "$d/filler" 2>/dev/null
report() { echo "--- $1"; ls -A "$d"; head -c 11 "$d/out" | tr -c '[:print:]' '.'; echo; }
"$@"; report $?
rm "$d/filler"
"$@"; report $?
)";

class FullDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }

  RunResult runOnFullDisk(std::vector<std::string> args) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    std::vector<std::string> argv = {"--mount", "--propagation", "private", "/bin/sh", "-c", kScript,
                                     "sh",      dir.path(),     brovikPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProgram("/usr/bin/unshare", argv);
    return r;
  }

  TempDir dir;
  HttpServer site{serveFixture};
};

TEST_F(FullDisk, Screenshot) {
  ASSERT_EQ(runBrovik({"navigate", "--url", site.url("/index.html"), "--port", Chromium::shared().portText()}).status,
            0);
  std::string out = dir.file("out");
  RunResult r = runOnFullDisk({"screenshot", "--out", out});
  if (r.status == 99) GTEST_SKIP() << "no tmpfs mount here: " << r.err;
  EXPECT_EQ(r.err, "brovik: screenshot: cdp screenshot: guardar archivo: write " + out +
                       ": no space left on device\n");
  // The old file as it was and nothing else; then the image in its place.
  EXPECT_EQ(r.out, "--- 1\nfiller\nout\nold content\n" + out + "\n--- 0\nout\n.PNG.......\n");
}

TEST_F(FullDisk, HarRecord) {
  std::string out = dir.file("out");
  RunResult r = runOnFullDisk({"har-record", "--url", site.url("/index.html"), "--settle-ms", "100", "--out", out});
  if (r.status == 99) GTEST_SKIP() << "no tmpfs mount here: " << r.err;
  EXPECT_EQ(r.err, "brovik: har-record: write " + out + ": write " + out + ": no space left on device\n");
  EXPECT_EQ(r.out, "--- 1\nfiller\nout\nold content\n" + out + "\n--- 0\nout\n{.  \"log\": \n");
}

}  // namespace
}  // namespace brovik::e2e
