// --auto-connect: a browser found through the DevToolsActivePort file of
// the usual profile directories under $HOME, a real one started on port 0
// and a scripted one that serves its WebSocket alone (no /json).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "functions/transport/net.h"
#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "tests/harness/chromium.h"
#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// A home directory whose profiles brovik searches: a stale Chrome profile
// (its file names a port nothing listens on) before `chromium`.
struct Home {
  TempDir dir;
  Home() {
    ::mkdir((dir.path() + "/.config").c_str(), 0700);
    ::mkdir((dir.path() + "/.config/google-chrome").c_str(), 0700);
    HttpServer* gone = new HttpServer(serveFixture);
    int closed = gone->port();
    delete gone;
    std::ofstream(dir.path() + "/.config/google-chrome/DevToolsActivePort")
        << closed << "\n/devtools/browser/stale";
  }
  RunOptions env() const {
    RunOptions o;
    o.env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME="};
    return o;
  }
};

TEST(AutoConnect, ABrowserStartedOnPortZero) {
  Chromium browser;
  Home home;
  // Chromium's profile is where brovik looks for it.
  ASSERT_EQ(::symlink(browser.profileDir().c_str(), (home.dir.path() + "/.config/chromium").c_str()), 0);
  HttpServer site(serveFixture);
  RunResult nav = runBrovik({"navigate", "--auto-connect", "--url", site.url("/index.html")}, home.env());
  ASSERT_EQ(nav.status, 0) << nav.err;
  RunResult title = runBrovik({"evaluate", "--auto-connect", "--js", "document.title"}, home.env());
  EXPECT_EQ(title.out, "brovik fixture\n");
  EXPECT_EQ(title.err, "");
  // The same browser as its port says.
  EXPECT_EQ(runBrovik({"evaluate", "--port", browser.portText(), "--js", "document.title"}).out, "brovik fixture\n");

  RunResult list = runBrovik({"list-tabs", "--auto-connect", "--format", "text", "--type", "page"}, home.env());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\tpage\tbrovik fixture\t" + site.url("/index.html") + "\n"), std::string::npos) << list.out;

  RunOptions in = home.env();
  in.input = "evaluate --js 1+1\nget-html --doctype\n";
  RunResult batch = runBrovik({"batch", "--auto-connect"}, in);
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_TRUE(batch.out.starts_with("2\n<!DOCTYPE html>\n<html>")) << batch.out;
  in.input = "evaluate --auto-connect --js 1\n";
  RunResult line = runBrovik({"batch", "--auto-connect"}, in);
  EXPECT_EQ(line.err, "brovik: batch: --auto-connect no se admite en una linea (la conexion es la de batch)\n");
  EXPECT_EQ(line.status, 2);

  // Without any file that leads to a browser.
  ASSERT_EQ(::unlink((home.dir.path() + "/.config/chromium").c_str()), 0);
  RunResult none = runBrovik({"evaluate", "--auto-connect", "--js", "1"}, home.env());
  EXPECT_TRUE(none.err.starts_with("brovik: connect auto: cdp connect: ningun navegador responde: " + home.dir.path() +
                                   "/.config/google-chrome/DevToolsActivePort: ws://127.0.0.1:"))
      << none.err;
  EXPECT_EQ(none.status, 1);
}

// Chrome's switch in its own settings serves the browser's WebSocket and
// no /json endpoints: brovik goes through the WebSocket path of the file
// and attaches to the page by the Target domain.
TEST(AutoConnect, AWebSocketWithoutJsonEndpoints) {
  using namespace brovik::testing;
  std::mutex mu;
  std::vector<std::string> seen;
  std::string path;
  // Two connections: the check that the port is the browser's (asking
  // /json/version, which this one does not serve), then the session.
  TestPeer browser(
      [&](int fd) {
        std::string head = readHead(fd);
        if (head.empty()) return;
        if (head.starts_with("GET /json/version ")) {
          sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
          return;
        }
        {
          std::lock_guard lk(mu);
          path = head.substr(0, head.find('\r'));
        }
        sendAll(fd, switchingProtocols(head));
        for (;;) {
          std::string f = readClientFrame(fd);
          if (f.empty()) return;
          auto doc = parseJson(std::string_view(f));
          std::string method(jsonStr(&doc->root, "method"));
          std::string session(jsonStr(&doc->root, "sessionId"));
          {
            std::lock_guard lk(mu);
            seen.push_back(method + (session.empty() ? "" : " @" + session));
          }
          std::string result = "{}";
          if (method == "Target.getTargets") result = R"({"targetInfos":[{"targetId":"P","type":"page"}]})";
          if (method == "Target.attachToTarget") result = R"({"sessionId":"S"})";
          if (method == "Runtime.evaluate") result = R"({"result":{"type":"number","value":42}})";
          sendAll(fd, serverFrame("{\"id\":" + std::to_string(static_cast<int64_t>(jsonNum(&doc->root, "id"))) +
                                  ",\"result\":" + result + (session.empty() ? "" : ",\"sessionId\":\"S\"") + "}"));
        }
      },
      2);
  Home home;
  ::mkdir((home.dir.path() + "/.config/chromium").c_str(), 0700);
  std::ofstream(home.dir.path() + "/.config/chromium/DevToolsActivePort")
      << browser.port() << "\n/devtools/browser/7f3a";
  RunResult r = runBrovik({"evaluate", "--auto-connect", "--js", "6*7"}, home.env());
  EXPECT_EQ(r.out, "42\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::lock_guard lk(mu);
  EXPECT_EQ(path, "GET /devtools/browser/7f3a HTTP/1.1");
  EXPECT_EQ(seen, (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Page.enable @S",
                                            "Inspector.enable @S", "Runtime.evaluate @S"}));
}

// A DevToolsActivePort file whose port another user's program took since
// (here one running as nobody, which prints whatever it is sent): brovik
// sends it nothing, neither the script nor a request, and says why.
TEST(AutoConnect, APortOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  const int port = brovik::testing::freePort();
  const std::string listener =
      "import socket, sys\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', " + std::to_string(port) + "))\n"
      "s.listen(8)\n"
      "print('listening', flush=True)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    data = b''\n"
      "    while True:\n"
      "        d = c.recv(65536)\n"
      "        if not d: break\n"
      "        data += d\n"
      "    c.close()\n"
      "    if data == b'END': break\n"
      "    if data: print('got', repr(data), flush=True)\n";
  RunResult heard;
  std::thread stranger([&] {
    RunOptions o;
    o.timeout = std::chrono::seconds(60);
    heard = runProgram("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", listener}, o);
  });
  // Until it listens (a connection that sends nothing is not reported).
  bool up = false;
  for (int i = 0; i < 200 && !up; i++) {
    up = static_cast<bool>(dialTcp("127.0.0.1", port, Clock::now() + std::chrono::seconds(1)));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Home home;
  ::mkdir((home.dir.path() + "/.config/chromium").c_str(), 0700);
  std::ofstream(home.dir.path() + "/.config/chromium/DevToolsActivePort") << port << "\n/devtools/browser/7f3a";
  RunResult r = runBrovik({"evaluate", "--auto-connect", "--js", "document.cookie"}, home.env());
  {
    auto end = dialTcp("127.0.0.1", port, Clock::now() + std::chrono::seconds(5));
    if (end) {
      brovik::testing::sendAll(end->fd(), "END");
    }
  }
  stranger.join();
  ASSERT_TRUE(up) << heard.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("/.config/chromium/DevToolsActivePort: ws://127.0.0.1:" + std::to_string(port) +
                       "/devtools/browser/7f3a: el puerto " + std::to_string(port) + " es de otro usuario (uid "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(heard.out, "listening\n");
}

}  // namespace
}  // namespace brovik::e2e
