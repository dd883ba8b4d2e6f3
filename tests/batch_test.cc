// batch: lines of subcommands over one connection, each giving exactly
// what the same command alone gives.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "functions/support/shell_words.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

class Batch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static std::string port() { return Chromium::shared().portText(); }

  RunResult batch(const std::string& input, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"batch", "--port", port()};
    args.insert(args.end(), flags.begin(), flags.end());
    RunOptions opts;
    opts.input = input;
    return runBrovik(args, opts);
  }
};

// Runs each line alone and puts the results together as one batch with
// --keep-going should give them: outputs and errors concatenated, the
// status of the first line that failed.
RunResult oneByOne(const std::vector<std::string>& lines, const std::string& port) {
  RunResult all;
  all.status = 0;
  for (const auto& line : lines) {
    auto words = splitShellWords(line);
    EXPECT_TRUE(words) << line;
    words->push_back("--port");
    words->push_back(port);
    RunResult r = runBrovik(*words);
    all.out += r.out;
    all.err += r.err;
    if (all.status == 0) all.status = r.status;
  }
  return all;
}

TEST_F(Batch, LinesGiveWhatTheSameCommandsGiveOneByOne) {
  HttpServer site(serveFixture);
  std::vector<std::string> lines = {
      "navigate --url " + site.url("/index.html"),
      "evaluate --js document.title",
      "get-html",
      "find-by-text --text 'no such text anywhere'",
      "evaluate --js \"throw new Error('boom')\"",
      "wait-element --selector 'p.intro' --timeout 5",
      "find-by-text --text Fixture --tag h1",
      "evaluate --js '[1, \"dos\", {a: null}]'",
      "list-tabs --format text --type page",
      "click --selector '#missing'",
      "evaluate --js 1e6",
  };
  RunResult expected = oneByOne(lines, port());
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  RunResult got = batch(input, {"--keep-going"});
  EXPECT_EQ(got.out, expected.out);
  EXPECT_EQ(got.err, expected.err);
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.status, 2);  // find-by-text found nothing first
  EXPECT_NE(got.out.find("1e+06\n"), std::string::npos);
}

TEST_F(Batch, WordsAreSplitAsAShellWould) {
  struct Case {
    std::string line;
    std::string out;
  } cases[] = {
      {R"(evaluate --js "'a  b'")", "a  b\n"},
      {R"(evaluate --js '"it" + "s"')", "its\n"},
      {R"(evaluate --js "\"q\" + '\$x'")", "q$x\n"},
      {R"(evaluate --js 'String.raw`\n`')", "\\n\n"},
      {R"(evaluate --js 1\ +\ 2)", "3\n"},
      {"\t  evaluate   --js   7  ", "7\n"},
      {R"x(evaluate "--js=[1,2].join('|')")x", "1|2\n"},
  };
  for (const auto& c : cases) {
    RunResult r = batch(c.line + "\n");
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
    EXPECT_EQ(r.status, 0) << c.line;
  }
}

TEST_F(Batch, StopsAtTheFirstFailureUnlessToldToKeepGoing) {
  std::string input =
      "# a comment, then a blank line\n"
      "\n"
      "   # an indented comment\n"
      "evaluate --js 1\n"
      "evaluate --js 'throw 1'\n"
      "evaluate --js 2\n"
      "evaluate --js 'Promise.reject(3)'\n"
      "evaluate --js 4";  // no newline at the end
  RunResult r = batch(input);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(r.err.starts_with("brovik: evaluate: cdp evaluate: excepcion JS: Uncaught")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(r.status, 1);

  r = batch(input, {"--keep-going"});
  EXPECT_EQ(r.out, "1\n2\n4\n");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_EQ(r.status, 1);

  // A later failure of another kind does not change the status.
  r = batch("evaluate --js 1\nfind-by-text --text 'nothing like this'\nevaluate\nevaluate --js 5\n",
            {"--keep-going"});
  EXPECT_EQ(r.out, "1\n5\n");
  EXPECT_EQ(r.err, "no encontrado\nbrovik: --js obligatorio\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(Batch, LinesThatAreNotForABatchAreUsageErrors) {
  struct Case {
    std::string line;
    std::string err;
  } cases[] = {
      {"evaluate --js 1 --port 9",
       "brovik: batch: --port no se admite en una linea (la conexion es la de batch)\n"},
      {"get-html --host=localhost", "brovik: batch: --host no se admite en una linea (la conexion es la de batch)\n"},
      {"get-html --target x", "brovik: batch: --target no se admite en una linea (la conexion es la de batch)\n"},
      {"list-tabs --ws ws://127.0.0.1:1/", "brovik: batch: --ws no se admite en una linea (la conexion es la de batch)\n"},
      {"launch --headless", "brovik: launch no se admite dentro de batch\n"},
      {"batch", "brovik: batch no se admite dentro de batch\n"},
      {"help", "brovik: help no se admite dentro de batch\n"},
      {"evaluate --js 'unterminated", "brovik: batch: comillas sin cerrar\n"},
      // An unknown word is named in one line, not with the whole usage.
      {"evaluat --js 1", "brovik: subcomando desconocido: \"evaluat\"\n"},
      {"Navigate", "brovik: subcomando desconocido: \"Navigate\"\n"},
      {"evaluate --js 1 + 1", "brovik: evaluate: argumento inesperado: \"+\"\n"},
  };
  for (const auto& c : cases) {
    RunResult r = batch(c.line + "\nevaluate --js 1\n");
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
    EXPECT_EQ(r.status, 2) << c.line;
  }
  // Help of a subcommand is not a failure.
  RunResult r = batch("get-html -h\nevaluate --js 1\n");
  EXPECT_TRUE(r.err.starts_with("Usage of get-html:\n")) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Batch, InputFromAFileAndEmptyInput) {
  TempDir dir;
  // A byte order mark before the first line is not part of it.
  std::ofstream(dir.file("lines")) << "\xef\xbb\xbf" "evaluate --js 6*7\nevaluate --js \"'x'\"\n";
  RunResult r = runBrovik({"batch", "--port", port(), "--file", dir.file("lines")});
  EXPECT_EQ(r.out, "42\nx\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = batch("");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = batch("\n# nothing\n   \n");
  EXPECT_EQ(r.status, 0);

  r = runBrovik({"batch", "--port", port(), "--file", dir.file("missing")});
  EXPECT_EQ(r.err, "brovik: batch: open " + dir.file("missing") + ": no such file or directory\n");
  EXPECT_EQ(r.status, 1);

}

// The time a line took, which no test can know, as "ms":N.
std::string withoutTimes(const std::string& jsonl) {
  static const std::regex ms("\"ms\":[0-9]+\\}");
  return std::regex_replace(jsonl, ms, "\"ms\":N}");
}

TEST_F(Batch, ResultsAsJsonLines) {
  const std::string input =
      "evaluate --js 6*7\n"
      "# skipped, as blank lines are\n"
      "\n"
      "evaluate --js \"'dos\\nlineas'\"\n"
      "evaluate --js 'throw new Error(\"x\")'\n"
      "find-by-text --text 'nothing like this'\n"
      "evaluate --js 'unterminated\n"
      "evaluate --js 5";
  RunResult r = batch(input, {"--keep-going", "--results", "jsonl"});
  EXPECT_EQ(withoutTimes(r.out),
            "{\"line\":1,\"input\":\"evaluate --js 6*7\",\"status\":0,\"stdout\":\"42\\n\",\"stderr\":\"\",\"ms\":N}\n"
            "{\"line\":4,\"input\":\"evaluate --js \\\"'dos\\\\nlineas'\\\"\",\"status\":0,"
            "\"stdout\":\"dos\\nlineas\\n\",\"stderr\":\"\",\"ms\":N}\n"
            "{\"line\":5,\"input\":\"evaluate --js 'throw new Error(\\\"x\\\")'\",\"status\":1,\"stdout\":\"\","
            "\"stderr\":\"brovik: evaluate: cdp evaluate: excepcion JS: Uncaught Error: x\\n\",\"ms\":N}\n"
            "{\"line\":6,\"input\":\"find-by-text --text 'nothing like this'\",\"status\":2,\"stdout\":\"\","
            "\"stderr\":\"no encontrado\\n\",\"ms\":N}\n"
            "{\"line\":7,\"input\":\"evaluate --js 'unterminated\",\"status\":2,\"stdout\":\"\","
            "\"stderr\":\"brovik: batch: comillas sin cerrar\\n\",\"ms\":N}\n"
            "{\"line\":8,\"input\":\"evaluate --js 5\",\"status\":0,\"stdout\":\"5\\n\",\"stderr\":\"\",\"ms\":N}\n");
  // Nothing outside the objects; the batch's status as without them.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  // Without --keep-going the failing line's object is the last.
  r = batch(input, {"--results", "jsonl"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_NE(r.out.rfind("{\"line\":5,"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);

  r = batch("evaluate --js 1\n", {"--results", "json"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: batch: --results debe ser jsonl (no \"json\")\n");
  EXPECT_EQ(r.status, 2);
}

// A client reads each line's object before it writes the next line: the
// object goes out as soon as its line ended, not when the batch does.
TEST_F(Batch, EachResultIsWrittenWhenItsLineEnds) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::string bin = brovikPath(), p = port();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    ::execl(bin.c_str(), bin.c_str(), "batch", "--port", p.c_str(), "--results", "jsonl", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // One line of output within a generous limit, or "" when none came.
  std::string pending;
  auto readLine = [&]() -> std::string {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pending.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd fd{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return "";
      pending.append(buf, static_cast<size_t>(n));
    }
    std::string line = pending.substr(0, pending.find('\n') + 1);
    pending.erase(0, line.size());
    return line;
  };
  for (std::string n : {"1", "2"}) {
    std::string line = "evaluate --js " + n + "\n";
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(withoutTimes(readLine()), "{\"line\":" + n + ",\"input\":\"evaluate --js " + n +
                                            "\",\"status\":0,\"stdout\":\"" + n + "\\n\",\"stderr\":\"\",\"ms\":N}\n");
  }
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(readLine(), "");
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// While a batch waits for its writer's next line, the page is still
// watched: a dialog that opens then is answered as --dialog says at once,
// and the page goes on (here it asks the site for /after), without a line
// to carry it.
TEST(BatchWatch, ADialogBetweenLinesIsAnsweredAsItOpens) {
  Chromium browser;
  std::mutex mu;
  std::condition_variable cv;
  bool after = false;
  HttpServer site([&](const HttpRequest& req) {
    HttpResponse r;
    r.contentType = "text/html";
    r.body = "<p>hola</p>";
    if (req.path == "/after") {
      std::lock_guard lk(mu);
      after = true;
      cv.notify_all();
    }
    return r;
  });
  TempDir dir;
  const std::string lines = dir.file("lines");
  ASSERT_EQ(::mkfifo(lines.c_str(), 0600), 0);
  auto running = std::async(std::launch::async, [&] {
    RunOptions opts;
    opts.timeout = std::chrono::seconds(60);
    return runBrovik({"batch", "--dialog", "accept", "--port", browser.portText(), "--file", lines}, opts);
  });
  int fd = ::open(lines.c_str(), O_WRONLY | O_CLOEXEC);  // once the batch opens it
  ASSERT_GE(fd, 0);
  const std::string input = "navigate --url " + site.url("/") +
                            "\nevaluate --js \"setTimeout(() => { alert('x'); fetch('/after') }, 100); 0\"\n";
  ASSERT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  bool answered;
  {
    std::unique_lock lk(mu);
    answered = cv.wait_for(lk, std::chrono::seconds(30), [&] { return after; });
  }
  ::close(fd);
  RunResult r = running.get();
  EXPECT_TRUE(answered);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "brovik: dialogo alert \"x\" aceptado\n");
  EXPECT_EQ(r.status, 0);
}

// A browser that cannot be reached ends the batch at the first line that
// needs it, with --keep-going too, as a lost one does: no line after it
// runs, and the browser is not asked again.
TEST(BatchFaults, UnreachableBrowserEndsIt) {
  const std::string refused = "dial tcp localhost:1: connect: connection refused\n";
  struct Case {
    std::string input;
    std::string err;
  } cases[] = {
      {"evaluate --js 1\nversion\nget-html\n",
       "brovik: connect localhost:1: cdp connect: cdp targets: Get \"http://localhost:1/json\": " + refused},
      {"list-tabs\nversion\nget-html\n",
       "brovik: list-tabs: cdp list tabs: Get \"http://localhost:1/json\": " + refused},
      // Closing asks the browser's Target domain first which context the
      // tab is in.
      {"close-tab --id X\nversion\n",
       "brovik: connect localhost:1: cdp connect: cdp version: Get \"http://localhost:1/json/version\": " + refused},
  };
  for (const auto& c : cases) {
    RunOptions dead;
    dead.input = c.input;
    RunResult r = runBrovik({"batch", "--port", "1", "--keep-going"}, dead);
    EXPECT_EQ(r.out, "") << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.status, 1) << c.input;
  }
  // An address that names no browser ends it the same way.
  RunOptions bad;
  bad.input = "evaluate --js 1\nversion\n";
  RunResult r = runBrovik({"batch", "--ws", "ws://u:s3cret@h/x y", "--keep-going"}, bad);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: --ws: direccion invalida: ws://h: invalid URL at byte 17\n");
  EXPECT_EQ(r.status, 1);
}

TEST(BatchFaults, BrowserKilledMidBatchEndsIt) {
  for (bool keepGoing : {false, true}) {
    Chromium browser;
    // The second line tells this server that it runs, then waits for ever.
    HttpServer marks([](const HttpRequest&) {
      HttpResponse r;
      r.headers.push_back({"Access-Control-Allow-Origin", "*"});
      return r;
    });
    std::vector<std::string> args = {"batch", "--port", browser.portText()};
    if (keepGoing) args.push_back("--keep-going");
    RunOptions opts;
    opts.input = "evaluate --js 1\n"
                 "evaluate --js \"fetch('" + marks.url("/mark") + "'); new Promise(() => {})\"\n"
                 "evaluate --js 2\n";
    RunResult r;
    std::thread t([&] { r = runBrovik(args, opts); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (marks.requests().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(marks.requests().empty());
    browser.kill();
    t.join();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "1\n") << keepGoing;
    EXPECT_TRUE(r.err.starts_with("brovik: evaluate: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace brovik::e2e
