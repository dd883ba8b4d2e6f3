// Standard output that cannot be written, a reader that goes away early,
// and messages that quote text from outside.

#include <gtest/gtest.h>

#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// Runs the program against the shared browser with its standard output sent to a full device or to
// a pipe closed early, and with an error text holding line breaks, then checks the exit status and
// the exact or one-line message. SetUpTestSuite touches the shared browser first, so its start is
// not charged to a test.
class Output : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static std::string port() { return Chromium::shared().portText(); }
};

TEST_F(Output, AFullDiskIsAFailure) {
  HttpServer site(serveFixture);
  ASSERT_EQ(runBrovik({"navigate", "--url", site.url("/index.html"), "--port", port()}).status, 0);
  const std::string full = "brovik: escribir salida: no space left on device\n";
  RunOptions toFull;
  toFull.stdoutPath = "/dev/full";
  // Long and short results are both here, since a short one may sit in a buffer and fail only when
  // flushed.
  std::vector<std::vector<std::string>> calls = {
      {"help"},
      {"evaluate", "--js", "'x'.repeat(100000)", "--port", port()},
      {"evaluate", "--js", "1", "--port", port()},
      {"get-html", "--port", port()},
      {"list-tabs", "--port", port()},
      {"new-tab", "--url", "about:blank#full", "--port", port()},
  };
  for (const auto& args : calls) {
    RunResult r = runBrovik(args, toFull);
    EXPECT_EQ(r.err, full) << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
  }
  // The same in a batch: the batch ends at the line that could not write.
  toFull.input = "evaluate --js 1\nevaluate --js 2\n";
  // Even with --keep-going the message appears once, so the second evaluate reported nothing.
  RunResult r = runBrovik({"batch", "--port", port(), "--keep-going"}, toFull);
  EXPECT_EQ(r.err, full);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Output, AReaderThatGoesAwayEndsTheCallQuietly) {
  RunOptions head;
  head.closeStdoutAfter = 1;
  // Three million characters outgrow a pipe's usual buffer, so writing is still under way when the
  // reader leaves after one byte.
  RunResult r = runBrovik({"evaluate", "--js", "'y'.repeat(3000000)", "--port", port()}, head);
  EXPECT_EQ(r.out, "y");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Output, MessagesStayOneLine) {
  // The doubled backslashes leave the escapes to JavaScript, so the thrown string holds real line
  // breaks.
  RunResult r = runBrovik({"evaluate", "--js", "throw 'first\\nbrovik: forged\\r\\nthird'", "--port", port()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.find("\nbrovik: forged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

}  // namespace
}  // namespace brovik::e2e
