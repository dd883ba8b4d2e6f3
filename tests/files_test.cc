// Whole files: screenshot and har-record writing onto a full disk (a small
// tmpfs in a mount namespace of the test's own) keep the old file and
// leave nothing else behind; with room again they replace it whole. A
// symbolic link at the place of a result is replaced, never followed.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/harness/browser_test.h"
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

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Links : public BrowserTest {
 protected:
  TempDir dir;
  HttpServer site{serveFixture};
};

// Another user's link in a shared directory, pointing at a file of theirs
// (or at where they would read ours): every result written to a file
// takes the link's place, and the file it named keeps its bytes.
TEST_F(Links, EveryResultFileReplacesALinkAtItsPlace) {
  ASSERT_EQ(run({"navigate", "--url", site.url("/index.html")}).status, 0);
  const std::string victim = dir.file("victim");
  std::ofstream(victim) << "their file";
  ::chmod(victim.c_str(), 0644);
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the output path follows
    std::string starts;             // the file's first bytes
    unsigned mode;
  } cases[] = {
      {"shot.png", {"screenshot", "--out"}, "\x89PNG", 0644},
      {"page.pdf", {"pdf", "--out"}, "%PDF", 0644},
      {"traffic.har", {"har-record", "--settle-ms", "0", "--out"}, "{\n  \"log\"", 0644},
      {"session.json", {"state", "save", "--out"}, "{\n  \"origin\"", 0600},
  };
  for (const auto& c : cases) {
    const std::string link = dir.file(c.name);
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    std::vector<std::string> args = c.args;
    args.push_back(link);
    RunResult r = run(args);
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    struct stat st{};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    EXPECT_TRUE(readFile(link).starts_with(c.starts)) << c.name << ": " << readFile(link).substr(0, 20);
    EXPECT_EQ(readFile(victim), "their file") << c.name;
  }
}

// The caller's own standard output, named /dev/stdout, is written where it
// leads (here the pipe the test reads).
TEST_F(Links, TheCallersOwnStandardOutput) {
  ASSERT_EQ(run({"navigate", "--url", site.url("/index.html")}).status, 0);
  RunResult r = run({"screenshot", "--out", "/dev/stdout"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("\x89PNG")) << r.out.substr(0, 20);
  EXPECT_TRUE(r.out.ends_with("/dev/stdout\n"));
}

}  // namespace
}  // namespace brovik::e2e
