// Finding a browser through DevToolsActivePort files.

#include "functions/transport/active_port.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

// Each text goes through activePortAddress, and a refusal is written as "error: " plus its
// message, so one column holds both outcomes. The rows take in a last line without line feed, CRLF
// endings, ports just outside 1..65535 and paths that are not a browser's.
TEST(ActivePort, TheFilesAddress) {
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
  // An absolute configHome serves without a home, and index 4 is the last of the five names.
  EXPECT_EQ(defaultProfileDirs("", "/x")[4], "/x/chromium");
  EXPECT_TRUE(defaultProfileDirs("", "").empty());
}
#endif

// A directory tree under /tmp for one test. The destructor removes it, also when an ASSERT leaves
// the test early.
struct Profiles {
  std::string root;
  Profiles() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brovik-active-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~Profiles() { std::system(("rm -rf " + root).c_str()); }
  // Makes one profile directory and returns its path; with an empty file text the directory exists
  // but holds no DevToolsActivePort.
  std::string dir(const std::string& name, const std::string& file) const {
    std::string d = root + "/" + name;
    ::mkdir(d.c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the directory is used.
    if (!file.empty()) std::ofstream(d + "/DevToolsActivePort") << file;
    return d;
  }
};

// Answers one /json/version request with that status and body.
std::function<void(int)> versionAnswer(int status, std::string body) {
  // Captured by value, since the function returned outlives both parameters.
  return [status, body](int fd) {
    if (testing::readHead(fd).empty()) return;
    testing::sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
  };
}

// Only the path counts: a browser names its address as it was reached.
std::string versionBody(const std::string& path) {
  // The raw string stops before the closing quote of the address, so that the path, the quote and
  // the brace can follow.
  return R"({"Browser":"Chrome/1","webSocketDebuggerUrl":"ws://localhost:9222)" + path + "\"}";
}

// A file left by a browser that is gone is passed over for the next one
// that answers as the file's browser; the endpoint acts on the target
// asked for.
TEST(ActivePort, TheFirstBrowserThatAnswers) {
  Profiles p;
  // A port nobody listens on, so on Linux the stale entry fails at the owner check, before a
  // request.
  int closed = testing::freePort();
  testing::TestPeer live(versionAnswer(200, versionBody("/devtools/browser/new")));
  // The live directory comes last, so finding it proves that a missing file and a stale one are
  // both passed over.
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

  // Only the stale file is named: the first directory has no file and so adds no reason.
  auto none = findActiveBrowser({dirs[0], dirs[1]}, "", Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "ningun navegador responde: " + dirs[1] + "/DevToolsActivePort: ws://127.0.0.1:" +
                                        std::to_string(closed) + "/devtools/browser/old: nada escucha en 127.0.0.1:" +
                                        std::to_string(closed));
  auto nothing = findActiveBrowser({dirs[0]}, "", Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(), "ningun DevToolsActivePort en " + dirs[0]);
}

// The peer must be the browser the file describes: its /json/version
// names the file's WebSocket path, or it has no /json endpoints at all
// (Chrome's switch in its settings; the socket's owner is the check).
TEST(ActivePort, ThePeerIsTheFilesBrowser) {
  const std::string path = "/devtools/browser/7f3a";
  struct Case {
    int status;
    std::string body;  // "PORT" stands for the peer's port
    std::string err;   // empty: accepted
  } cases[] = {
      {200, "same", ""},
      {404, "not found", ""},
      {200, "other", "el navegador del puerto PORT no es el del archivo: /json/version no da " + path},
      {200, "{}", "el navegador del puerto PORT no es el del archivo: /json/version no da " + path},
      {200, "not json", "el navegador del puerto PORT no es el del archivo: /json/version no da " + path},
  };
  for (const auto& c : cases) {
    // "same" and "other" are marks for JSON naming the expected path and a different one; any
    // other body is sent as it stands.
    std::string body = c.body == "same"    ? versionBody(path)
                       : c.body == "other" ? versionBody("/devtools/browser/x")
                                           : c.body;
    // A new peer for each case, as versionAnswer replies to a single request; its port is known
    // only now, hence PORT in the messages.
    testing::TestPeer peer(versionAnswer(c.status, body));
    auto st = checkActiveBrowser(peer.port(), path, Clock::now() + std::chrono::seconds(10));
    std::string err = c.err;
    if (size_t at = err.find("PORT"); at != std::string::npos) err.replace(at, 4, std::to_string(peer.port()));
    EXPECT_EQ(st ? std::string() : st.error().message(), err) << c.body;
  }
}

// Which listening sockets a connection to 127.0.0.1 reaches, and whose
// they are, from the kernel's tables.
TEST(ActivePort, TheOwnersOfTheListeningSocket) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2406 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
      "   1: 00000000:2406 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1 0 100 0 0 10 0\n"
      // Another address, another state, another port: not reached.
      "   2: 0200007F:2406 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3 1 0 100 0 0 10 0\n"
      "   3: 0100007F:2406 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1003        0 4 1 0 100 0 0 10 0\n"
      "   4: 0100007F:2407 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 5 1 0 100 0 0 10 0\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:2406 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1005        0 6 1 0 100 0 0 10 0\n"
      "   1: 0000000000000000FFFF00000100007F:2406 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1006        0 7 1 0 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:2406 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1007        0 8 1 0 100 0 0 10 0\n";
  EXPECT_EQ(loopbackListenerOwners(tcp, tcp6, 9222), (std::vector<uint32_t>{1000, 1001, 1005, 1006}));
  // An empty tcp6 text, as checkActiveBrowser passes on a system without IPv6, adds nothing.
  EXPECT_EQ(loopbackListenerOwners(tcp, "", 9223), (std::vector<uint32_t>{1004}));
  EXPECT_TRUE(loopbackListenerOwners(tcp, tcp6, 80).empty());
}

}  // namespace
}  // namespace brovik
