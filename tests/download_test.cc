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

// Fixture pages, plus a download the server cuts off halfway.
HttpResponse site(const HttpRequest& req) {
  if (req.path == "/broken.bin") {
    HttpResponse r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\nonly this";
    return r;
  }
  return serveFixture(req);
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
  // Nothing else was left behind.
  EXPECT_EQ(files(), (std::set<std::string>{"notes.txt", "report.csv"}));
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
  // Cut off halfway: the browser keeps it as one to resume, still under
  // way at the limit.
  r = download("#broken", {"--timeout", "3"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: download: cdp download: la descarga de \"broken.bin\" no termino despues de 3s\n");
  EXPECT_EQ(r.status, 1);
  r = download("#nope", {"--timeout", "1"});
  EXPECT_EQ(r.err, "brovik: download: cdp download: elemento \"#nope\" no encontrado en el DOM\n");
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
