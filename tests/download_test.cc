// download against a real headless Chromium: the file the click starts,
// read back from the directory it was saved in.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

// Fixture pages, plus downloads the server answers in its own way.
HttpResponse site(const HttpRequest& req) {
  HttpResponse r;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (req.path == "/broken.bin") {
    // Closed before the length it announced.
    r.raw = head + "Content-Length: 100000\r\n\r\nonly this";
  } else if (req.path == "/chunked.bin") {
    // Closed before the last chunk.
    r.raw = head + "Transfer-Encoding: chunked\r\n\r\n9\r\nonly this\r\n";
  } else if (req.path == "/reset.bin") {
    r.raw = head + "Content-Length: 100000\r\n\r\nonly this";
    r.reset = true;
  } else if (req.path == "/stalled.bin") {
    // Still open, sending nothing more.
    r.raw = head + "Content-Length: 100000\r\n\r\nonly this";
    r.holdOpen = true;
  } else if (req.path == "/attachment") {
    r.contentType = "application/json";
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"data.json\"");
    r.body = "{\"a\":1}\n";
  } else if (req.path == "/failing") {
    r.status = 500;
    r.contentType = "application/octet-stream";
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"data.bin\"");
    r.body = "fail";
  } else {
    return serveFixture(req);
  }
  return r;
}

class Download : public BrowserTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"navigate", "--url", server.url("/download.html")}).status, 0);
    char tmpl[] = "/tmp/brovik-download-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const auto& n : files()) unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
  // The names in the directory, its hidden ones too.
  std::set<std::string> files() const {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      closedir(d);
    }
    return names;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  RunResult download(const std::string& selector, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"download", "--selector", selector, "--out-dir", dir};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
  std::string dir;
  HttpServer server{site};
};

TEST_F(Download, SavesTheFileUnderItsNameAndPrintsThePath) {
  RunResult r = download("#dl");
  EXPECT_EQ(r.out, dir + "/report.csv\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("report.csv"), "a,b\n1,2\n");
  // A file made in the page.
  r = download("#blob");
  EXPECT_EQ(r.out, dir + "/notes.txt\n");
  EXPECT_EQ(read("notes.txt"), "made in the page\n");
  // A link without the attribute, the server asking for an attachment.
  r = download("#attachment");
  EXPECT_EQ(r.out, dir + "/data.json\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("data.json"), "{\"a\":1}\n");
  // Nothing else was left behind.
  EXPECT_EQ(files(), (std::set<std::string>{"data.json", "notes.txt", "report.csv"}));
}

// No file is replaced unless asked; a name with a path in it stays in the
// directory.
TEST_F(Download, NamesAreSafe) {
  { std::ofstream(dir + "/report.csv") << "mine"; }
  RunResult r = download("#dl");
  EXPECT_EQ(r.out, dir + "/report (1).csv\n");
  EXPECT_EQ(read("report.csv"), "mine");
  r = download("#dl", {"--overwrite"});
  EXPECT_EQ(r.out, dir + "/report.csv\n");
  EXPECT_EQ(read("report.csv"), "a,b\n1,2\n");
  r = download("#named");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string name = r.out.substr(dir.size() + 1, r.out.size() - dir.size() - 2);
  EXPECT_EQ(r.out.substr(0, dir.size() + 1), dir + "/");
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_NE(name[0], '.') << name;
  EXPECT_EQ(read(name), "a,b\n1,2\n");
}

TEST_F(Download, Failures) {
  RunResult r = download("#plain", {"--timeout", "1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: download: cdp download: ninguna descarga empezo despues de 1s\n");
  EXPECT_EQ(r.status, 1);
  r = download("#nope", {"--timeout", "1"});
  EXPECT_EQ(r.err, "brovik: download: cdp download: elemento \"#nope\" no encontrado en el DOM\n");
  EXPECT_EQ(r.status, 1);
  // A server that stops sending, its connection still open, is told from
  // a slow one only by the limit.
  r = download("#stalled", {"--timeout", "2"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: download: cdp download: la descarga de \"stalled.bin\" no termino despues de 2s\n");
  EXPECT_EQ(r.status, 1);
  // Nothing was left behind.
  EXPECT_EQ(files(), std::set<std::string>{});
  // Before connecting.
  r = runBrovik({"download", "--selector", "#dl", "--out-dir", dir + "/none", "--port", "1"});
  EXPECT_EQ(r.err, "brovik: download: --out-dir: \"" + dir + "/none\" no es un directorio\n");
  EXPECT_EQ(r.status, 2);
  r = runBrovik({"download", "--port", "1"});
  EXPECT_EQ(r.err, "brovik: --selector obligatorio\n");
  EXPECT_EQ(r.status, 1);
}

// A download the server breaks off or refuses fails as soon as the
// browser gives it up, long before its limit, and leaves nothing behind.
TEST_F(Download, BrokenOffByTheServer) {
  const struct {
    std::string selector;
    std::string err;
  } cases[] = {
      // The browser asks again a few times for one cut short, then gives up.
      {"#broken", "la descarga de \"broken.bin\" fallo: canceled"},
      {"#chunked", "la descarga de \"chunked.bin\" fallo: canceled"},
      {"#reset", "la descarga de \"reset.bin\" fallo: canceled"},
      // A 404 for a link with the attribute.
      {"#missing", "la descarga de \"missing.bin\" fallo: canceled"},
      // An attachment answered with a 500 shows the browser's error page.
      {"#failing", "error cargando \"" + server.url("/failing") + "\""},
  };
  for (const auto& c : cases) {
    RunResult r = download(c.selector);
    EXPECT_EQ(r.out, "") << c.selector;
    EXPECT_EQ(r.err, "brovik: download: cdp download: " + c.err + "\n") << c.selector;
    EXPECT_EQ(r.status, 1) << c.selector;
    EXPECT_EQ(files(), std::set<std::string>{}) << c.selector;
    // Back on the page for the next.
    if (c.selector == "#failing") {
      ASSERT_EQ(run({"navigate", "--url", server.url("/download.html")}).status, 0);
    }
  }
}

// In a batch, as a line.
TEST_F(Download, InABatch) {
  RunOptions opts;
  opts.input = "download --selector #dl --out-dir " + dir + "\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, dir + "/report.csv\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace brovik::e2e
