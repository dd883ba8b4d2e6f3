// Finding a browser through DevToolsActivePort files.

#include "functions/transport/active_port.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

TEST(ActivePort, TheFilesAddress) {
  // The first two rows show that LF and CRLF files give the same kind of address. Ports 0 and
  // 65536 are the values just outside the accepted range 1 to 65535.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"9222\n/devtools/browser/5c1e-aa", "ws://127.0.0.1:9222/devtools/browser/5c1e-aa"},
      {"40123\r\n/devtools/browser/x\r\n", "ws://127.0.0.1:40123/devtools/browser/x"},
      {"0\n/devtools/browser/x", "error: puerto ilegible: 0"},
      {"65536\n/devtools/browser/x", "error: puerto ilegible: 65536"},
      {"http\n/devtools/browser/x", "error: puerto ilegible: http"},
      {"9222", "error: falta la ruta /devtools/browser/... en la segunda linea"},
      {"9222\n/devtools/page/x", "error: falta la ruta /devtools/browser/... en la segunda linea"},
      {"9222\n/devtools/browser/x?token=y", "error: falta la ruta /devtools/browser/... en la segunda linea"},
  };
  for (const auto& c : cases) {
    auto a = activePortAddress(c.text);
    // Success and failure share one expected string: an error gets the prefix "error: ", which no
    // address starts with.
    EXPECT_EQ(a ? *a : "error: " + a.error().message(), c.want) << c.text;
  }
}

#ifndef __APPLE__
TEST(ActivePort, ProfileDirectoriesOfLinux) {
  const std::vector<std::string> underHome = {
      "/h/.config/google-chrome", "/h/.config/google-chrome-beta", "/h/.config/google-chrome-unstable",
      "/h/.config/google-chrome-canary", "/h/.config/chromium"};
  EXPECT_EQ(defaultProfileDirs("/h", ""), underHome);
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
  EXPECT_EQ(defaultProfileDirs("/h", "rel"), underHome);
  // With an absolute configHome the home directory is not needed, and no .config is added. Index 4
  // is the last entry of the list.
  EXPECT_EQ(defaultProfileDirs("", "/x")[4], "/x/chromium");
  EXPECT_TRUE(defaultProfileDirs("", "").empty());
}
#endif

// A temporary tree of profile directories, deleted with its contents when the object goes out of
// scope. Paths returned by dir are not usable after that.
struct Profiles {
  std::string root;
  Profiles() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/brovik-active-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~Profiles() { std::system(("rm -rf " + root).c_str()); }
  // Creates one profile directory and returns its path. An empty file argument leaves
  // DevToolsActivePort out, which gives a directory that exists but has nothing to read.
  std::string dir(const std::string& name, const std::string& file) const {
    std::string d = root + "/" + name;
    ::mkdir(d.c_str(), 0700);
    // The stream is a temporary, so it is closed and its text flushed by the end of this
    // statement, before the search reads the file.
    if (!file.empty()) std::ofstream(d + "/DevToolsActivePort") << file;
    return d;
  }
};

// A file left by a browser that is gone is passed over for the next one
// that answers; the endpoint acts on the target asked for.
TEST(ActivePort, TheFirstBrowserThatAnswers) {
  Profiles p;
  // Nothing may listen on this port while the test runs, since the message expected further down
  // ends in "connection refused".
  int closed = testing::freePort();
  // The search does no more than connect, so the peer's handler can be empty.
  testing::TestPeer live([](int) {});
  const std::vector<std::string> dirs = {
      p.dir("missing", ""),
      p.dir("stale", std::to_string(closed) + "\n/devtools/browser/old"),
      p.dir("live", std::to_string(live.port()) + "\n/devtools/browser/new"),
  };
  auto ep = findActiveBrowser(dirs, "T1", Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(ep.has_value()) << ep.error().message();
  ASSERT_TRUE(ep->ws.has_value());
  EXPECT_EQ(ep->name, "ws://127.0.0.1:" + std::to_string(live.port()) + "/devtools/browser/new");
  EXPECT_EQ(ep->ws->target, "/devtools/browser/new");
  EXPECT_EQ(ep->target, "T1");

  // The directory without a file does not appear in the message, while the stale one is listed
  // with its file, its address and the connection error.
  auto none = findActiveBrowser({dirs[0], dirs[1]}, "", Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "ningun navegador responde: " + dirs[1] + "/DevToolsActivePort: ws://127.0.0.1:" +
                                        std::to_string(closed) + "/devtools/browser/old: dial tcp 127.0.0.1:" +
                                        std::to_string(closed) + ": connect: connection refused");
  // With no file in the list of directories the other message is expected, the one that names the
  // directory itself.
  auto nothing = findActiveBrowser({dirs[0]}, "", Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(), "ningun DevToolsActivePort en " + dirs[0]);
}

}  // namespace
}  // namespace brovik
