// Printing to PDF against a scripted browser: the stream read into the
// file, and no file after a failure.

#include "functions/page/pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "functions/page/fake_browser.h"

namespace brovik {
namespace {

namespace fs = std::filesystem;
using testing::cdpErr;
using testing::FakeBrowser;

// Runs CdpPrintPdf against a scripted browser and checks both what it leaves on disk and which
// commands it sent. Browser answers the print command with one fixed text and hands out the
// scripted pieces in turn, while Dir gives a test a directory of its own whose whole listing can
// be compared, so that a leftover temporary file shows up. The tests let the connection go out of
// scope before they look at the recorded commands and, in the first two, at the file.
class Dir {
 public:
  Dir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/brovik-pdf-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path_); }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Directory order is unspecified, hence the sort: files "b" and "a" give "a b", an empty
  // directory gives "".
  std::string entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A browser whose document comes in the given IO.read answers (after the
// id); every other command succeeds.
struct Browser {
  // The default print answer names stream "7", the handle the read and close commands must then
  // carry.
  explicit Browser(std::vector<std::string> reads, std::string print = ",\"result\":{\"stream\":\"7\"}")
      : fake([this, reads = std::move(reads), print = std::move(print)](const FakeBrowser::Command& c) {
          if (c.method == "Page.printToPDF") return print;
          // Reading past the script is an error, so a reader that misses the end of the stream
          // fails instead of looping.
          if (c.method == "IO.read") return next < reads.size() ? reads[next++] : cdpErr("no more");
          return testing::kOk;
        }) {}
  // Declared before fake because the handler given to fake counts with it: it must be set first
  // and outlive fake.
  size_t next = 0;
  FakeBrowser fake;
};

// The data goes in unescaped, so it must be valid inside a JSON string. The Base64 flag is left
// out when false, not sent as false.
std::string chunk(std::string_view data, bool b64, bool eof) {
  return fmt::format(",\"result\":{{\"data\":\"{}\",{}\"eof\":{}}}", data, b64 ? "\"base64Encoded\":true," : "",
                     eof ? "true" : "false");
}

// The document is read piece by piece, Base64 or not, and the stream
// closed; what each command carried.
TEST(CdpPrintPdf, ReadsTheStreamToItsEnd) {
  Dir dir;
  // Decoded one by one these are "%PDF-", "abc" as it stands, nothing, and "end". The empty third
  // piece lacks eof, so reading has to go on past it.
  Browser b({chunk("JVBERi0=", true, false), chunk("abc", false, false), chunk("", true, false),
             chunk("ZW5k", true, true)});
  {
    auto c = b.fake.connect();
    CdpPdfOpts opts;
    opts.Paper = "a4";
    opts.Landscape = true;
    opts.Scale = 0.5;
    auto st = CdpPrintPdf(c.get(), dir.file("out.pdf"), opts);
    ASSERT_TRUE(st) << st.error().message();
  }
  EXPECT_EQ(readFile(dir.file("out.pdf")), "%PDF-abcend");
  EXPECT_EQ(dir.entries(), "out.pdf");
  auto cmds = b.fake.commands();
  // One print, four reads and one close.
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_EQ(cmds[0].method, "Page.printToPDF");
  // A4 is 210 by 297 mm, which divided by 25.4 gives these inches. Landscape travels as a flag and
  // leaves width and height unswapped.
  EXPECT_EQ(cmds[0].params,
            R"({"landscape":true,"paperHeight":11.692913385826772,"paperWidth":8.267716535433072,)"
            R"("printBackground":false,"scale":0.5,"transferMode":"ReturnAsStream"})");
  for (size_t i = 1; i <= 4; i++) {
    EXPECT_EQ(cmds[i].method, "IO.read");
    EXPECT_EQ(cmds[i].params, R"({"handle":"7","size":1048576})");
  }
  EXPECT_EQ(cmds[5].method, "IO.close");
  EXPECT_EQ(cmds[5].params, R"({"handle":"7"})");
}

// A failure leaves the old file as it was and nothing else; a stream that
// was opened is closed.
TEST(CdpPrintPdf, FailuresLeaveNoFile) {
  // Without a stream handle there is nothing to close, hence false in the last two cases. The
  // hundred empty pieces of "stuck" outlast the reader: it stops with its own error before the
  // script runs out.
  struct Case {
    std::string name;
    std::vector<std::string> reads;
    std::string print;
    std::string err;
    bool closed;
  } cases[] = {
      {"read fails", {chunk("YWJj", true, false)}, ",\"result\":{\"stream\":\"7\"}",
       "cdp pdf: leer documento: cdp IO.read: error -32000: no more", true},
      {"bad base64", {chunk("YWJ", true, true)}, ",\"result\":{\"stream\":\"7\"}",
       "cdp pdf: leer documento: IO.read: decodificar base64: illegal base64 data at input byte 0", true},
      {"no data", {",\"result\":{\"eof\":true}"}, ",\"result\":{\"stream\":\"7\"}",
       "cdp pdf: leer documento: IO.read: campo data ausente en respuesta", true},
      {"stuck", std::vector<std::string>(100, chunk("", false, false)), ",\"result\":{\"stream\":\"7\"}",
       "cdp pdf: leer documento: IO.read: el flujo no avanza", true},
      {"print refused", {}, cdpErr("Printing failed"), "cdp pdf: cdp Page.printToPDF: error -32000: Printing failed",
       false},
      {"no stream", {}, ",\"result\":{\"data\":\"\"}", "cdp pdf: campo stream ausente en respuesta", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Dir dir;
    // The temporary stream closes at the end of this statement, so "old" is on disk before
    // printing starts.
    std::ofstream(dir.file("out.pdf")) << "old";
    Browser b(k.reads, k.print);
    {
      auto c = b.fake.connect();
      auto st = CdpPrintPdf(c.get(), dir.file("out.pdf"), {});
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), k.err);
    }
    EXPECT_EQ(dir.entries(), "out.pdf");
    EXPECT_EQ(readFile(dir.file("out.pdf")), "old");
    auto cmds = b.fake.commands();
    // The emptiness test guards back(), which needs at least one command.
    EXPECT_EQ(!cmds.empty() && cmds.back().method == "IO.close", k.closed);
  }
}

TEST(CdpPrintPdf, RefusedBeforeAnyCommand) {
  Dir dir;
  Browser b({});
  {
    auto c = b.fake.connect();
    CdpPdfOpts paper;
    paper.Paper = "a6";
    EXPECT_EQ(CdpPrintPdf(c.get(), dir.file("x.pdf"), paper).error().message(), "cdp pdf: papel \"a6\" desconocido");
    CdpPdfOpts scale;
    // Just a scale above the upper limit of 2; the paper is left at its default so that only the
    // scale can be refused.
    scale.Scale = 2.5;
    EXPECT_EQ(CdpPrintPdf(c.get(), dir.file("x.pdf"), scale).error().message(), "cdp pdf: escala 2.5 fuera de 0.1-2");
    EXPECT_EQ(CdpPrintPdf(nullptr, dir.file("x.pdf"), {}).error().message(), "cdp pdf: conexion nula");
  }
  // Connecting is allowed, but a refused option must not reach the browser.
  EXPECT_TRUE(b.fake.commands().empty());
  EXPECT_EQ(dir.entries(), "");
}

}  // namespace
}  // namespace brovik
