// pdf against a real headless Chromium: pages, paper, orientation and text
// as poppler's pdfinfo and pdftotext read them; a document far larger than
// one read of it; and a browser killed while the document is being read.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "functions/transport/test_peer.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The names in a directory, sorted, joined by spaces.
std::string entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// The value of one field of pdfinfo's report ("Pages", "Page size").
std::string pdfinfo(const std::string& file, const std::string& field) {
  RunResult r = runProgram("/usr/bin/pdfinfo", {file});
  if (r.status != 0 || !r.err.empty()) return "pdfinfo: " + r.err;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(' ', field.size() + 1));
  }
  return "no " + field;
}

class Pdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }
  static RunResult run(std::vector<std::string> args, const Chromium& browser = Chromium::shared()) {
    args.push_back("--port");
    args.push_back(browser.portText());
    return runBrovik(args);
  }
  void open(const std::string& page, const Chromium& browser = Chromium::shared()) {
    ASSERT_EQ(run({"navigate", "--url", server.url(page)}, browser).status, 0) << page;
  }
  HttpServer server{serveFixture};
  TempDir dir;
};

TEST_F(Pdf, PagesPaperAndText) {
  struct Case {
    std::string page;
    std::vector<std::string> flags;
    std::string pages, size;
  } cases[] = {
      {"/pdf-pages.html", {}, "3", "612 x 792 pts (letter)"},
      {"/pdf-pages.html", {"--landscape"}, "3", "792 x 612 pts (letter)"},
      // The browser rounds the metric sizes to its own units.
      {"/pdf-pages.html", {"--paper", "a4"}, "3", "595.92 x 841.92 pts (A4)"},
      {"/pdf-pages.html", {"--paper", "a5", "--landscape", "--print-background"}, "3", "595.92 x 420 pts (A5)"},
      {"/pdf-pages.html", {"--paper", "legal"}, "3", "612 x 1008 pts"},
      {"/pdf-pages.html", {"--paper", "tabloid"}, "3", "792 x 1224 pts"},
      {"/pdf-pages.html", {"--paper", "a3"}, "3", "841.92 x 1191.12 pts (A3)"},
      // Paper names in any letter case.
      {"/pdf-pages.html", {"--paper", "A4"}, "3", "595.92 x 841.92 pts (A4)"},
      {"/pdf-pages.html", {"--paper", "Legal"}, "3", "612 x 1008 pts"},
      // 3040 pixels of page, about 980 to a letter page inside its margins.
      {"/shot-tall.html", {}, "4", "612 x 792 pts (letter)"},
      {"/shot-tall.html", {"--scale", "0.5"}, "2", "612 x 792 pts (letter)"},
      {"/shot-tall.html", {"--scale", "0.25"}, "1", "612 x 792 pts (letter)"},
      {"/shot-tall.html", {"--scale=2"}, "7", "612 x 792 pts (letter)"},
  };
  std::string last;
  for (const auto& c : cases) {
    std::string name = c.page;
    for (const auto& f : c.flags) name += " " + f;
    SCOPED_TRACE(name);
    if (c.page != last) open(c.page);
    last = c.page;
    std::string out = dir.file("doc.pdf");
    std::vector<std::string> args = {"pdf", "--out", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out + "\n");
    EXPECT_EQ(pdfinfo(out, "Pages"), c.pages);
    EXPECT_EQ(pdfinfo(out, "Page size"), c.size);
    EXPECT_EQ(entries(dir.path()), "doc.pdf");
  }

  open("/pdf-pages.html");
  std::string out = dir.file("sub/dir/text.pdf");
  ASSERT_EQ(run({"pdf", "--out", out}).status, 0);
  RunResult text = runProgram("/usr/bin/pdftotext", {out, "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "Primera hoja de brovik\n\n\fSegunda hoja\n\n\fTercera hoja\n\n\f");
}

// A document of several megabytes comes whole through many reads.
TEST_F(Pdf, LargerThanOneRead) {
  open("/pdf-noise.html?n=1&s=1000");
  std::string out = dir.file("big.pdf");
  RunResult r = run({"pdf", "--out", out});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_GT(fs::file_size(out), 2u << 20);
  EXPECT_EQ(pdfinfo(out, "Pages"), "1");
  std::string bytes = readFile(out);
  EXPECT_TRUE(bytes.starts_with("%PDF-"));
  EXPECT_NE(bytes.find("%%EOF", bytes.size() - 8), std::string::npos);
}

// The browser dies while the document is being read: the failure is
// reported, the file that was there is untouched and no piece of the new
// one is left.
TEST_F(Pdf, BrowserKilledWhileReading) {
  Chromium doomed;
  open("/pdf-noise.html?n=4&s=1500", doomed);
  std::string out = dir.file("doc.pdf");
  std::ofstream(out) << "old";
  auto printing = std::async(std::launch::async, [&] { return run({"pdf", "--out", out}, doomed); });
  // Kill as soon as part of the document has been written.
  bool partial = false;
  while (!partial && printing.wait_for(std::chrono::milliseconds(2)) == std::future_status::timeout) {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::error_code ec;
      if (e.path().filename() != "doc.pdf" && fs::file_size(e.path(), ec) > 0 && !ec) partial = true;
    }
  }
  ASSERT_TRUE(partial) << "the print ended before any part of it was seen";
  doomed.kill();
  RunResult r = printing.get();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brovik: pdf: cdp pdf: leer documento: cdp IO.read: ")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(dir.path()), "doc.pdf");
  EXPECT_EQ(readFile(out), "old");
}

// Interrupted (SIGINT, SIGTERM) while the document is being read: the
// program ends as the signal ends it, the temporary file beside --out is
// removed and the file that was there is untouched. A scripted browser
// hands out the document and never answers the read.
TEST(PdfSignals, InterruptedWhileReadingLeavesNothing) {
  namespace tp = brovik::testing;
  struct Case {
    int signal;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    std::promise<void> reading;
    tp::TestPeer page([&](int fd) {
      tp::acceptWebSocket(fd);
      for (;;) {
        std::string f = tp::readClientFrame(fd);
        if (f.empty()) return;
        if (f.find("\"Page.printToPDF\"") != std::string::npos) {
          // Command 3: the session posts Page.enable and Inspector.enable
          // first, unanswered.
          tp::sendAll(fd, tp::serverFrame(R"({"id":3,"result":{"data":"","stream":"S"}})"));
        } else if (f.find("\"IO.read\"") != std::string::npos) {
          reading.set_value();
        }
      }
    });
    HttpServer devtools([&](const HttpRequest&) {
      HttpResponse r;
      r.contentType = "application/json";
      r.body = R"([{"id":"P","type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:)" + std::to_string(page.port()) +
               R"(/devtools/page/P"}])";
      return r;
    });
    TempDir dir;
    const std::string out = dir.file("doc.pdf");
    std::ofstream(out) << "old";
    std::promise<pid_t> started;
    RunOptions opts;
    opts.onStart = [&](pid_t pid) { started.set_value(pid); };
    auto printing = std::async(std::launch::async, [&] {
      return runBrovik({"pdf", "--out", out, "--port", std::to_string(devtools.port())}, opts);
    });
    pid_t pid = started.get_future().get();
    ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The temporary file is there while the document is read.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename() != "doc.pdf";
    EXPECT_EQ(files, 1u);
    ::kill(pid, c.signal);
    RunResult r = printing.get();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(entries(dir.path()), "doc.pdf");
    EXPECT_EQ(readFile(out), "old");
  }
}

}  // namespace
}  // namespace brovik::e2e
