// launch: with a fake browser executable that records how it was started,
// and with the real Chromium.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/harness/chromium.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

// Browsers started by brovik outlive it; as a subreaper this program
// inherits them when brovik exits, so it can see how they ended and reap
// them.
const bool kSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

const std::vector<std::string> kFixedSwitches = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-hang-monitor",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-sync",
    "--disable-translate",
    "--metrics-recording-only",
    "--safebrowsing-disable-auto-update",
};

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// The switches brovik adds itself, for a port and profile directory.
std::vector<std::string> ownSwitches(const std::string& port, const std::string& dir) {
  std::vector<std::string> v = {"--remote-debugging-port=" + port, "--user-data-dir=" + dir};
  v.insert(v.end(), kFixedSwitches.begin(), kFixedSwitches.end());
  return v;
}

enum class Fake { Listens, NeverListens };

// A fake browser: a script that writes its pid, the path it was started
// by and its arguments to a record file, then either listens once on the
// port of its --remote-debugging-port switch (noting the probe it
// accepts) and goes on running as a browser does, or just sleeps.
struct FakeBrowser {
  std::string path;
  std::string record;
  std::string probed;

  FakeBrowser(const TempDir& dir, const std::string& name, Fake mode) {
    path = dir.file(name);
    record = dir.file(name + ".args");
    probed = dir.file(name + ".probed");
    std::string listener = dir.file(name + ".py");
    writeFile(listener,
              "import socket, sys\n"
              "port = [a.split('=', 1)[1] for a in sys.argv[2:] if a.startswith('--remote-debugging-port=')][0]\n"
              "s = socket.socket()\n"
              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "s.bind(('127.0.0.1', int(port)))\n"
              "s.listen(8)\n"
              "s.settimeout(30)\n"
              "s.accept()\n"
              "open(sys.argv[1], 'w').write('probed\\n')\n"
              "import time\n"
              "time.sleep(60)\n",
              0644);
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$0\" \"$@\" end > '" + record + "'\n";
    if (mode == Fake::Listens) {
      script += "exec /usr/bin/python3 '" + listener + "' '" + probed + "' \"$@\"\n";
    } else {
      script += "exec /bin/sleep 60\n";
    }
    writeFile(path, script, 0755);
  }

  // The lines of the record (pid, path, arguments), once complete.
  std::vector<std::string> lines() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      text = readFile(record);
      if (text.ends_with("\nend\n")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    if (!v.empty() && v.back() == "end") v.pop_back();
    return v;
  }

  bool wasProbed() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (readFile(probed) == "probed\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// Ends a process brovik started (now our child) and reaps it.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits until the process runs a program whose path ends with name (the
// fake's shell has handed over to it).
void waitForExec(const std::string& pid, const std::string& name) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    char target[256] = {};
    readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (std::string_view(target).ends_with(name)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

pid_t pidOf(const std::string& line) { return static_cast<pid_t>(std::atol(line.c_str())); }

// The pid and every descendant of it, from /proc.
std::set<pid_t> processTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    auto close = stat.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(pid);
  }
  closedir(d);
  std::set<pid_t> tree;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    if (!tree.insert(p).second) continue;
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return tree;
}

// Kills a browser with all its processes and reaps those that fall to us.
void killTree(pid_t root) {
  std::set<pid_t> tree = processTree(root);
  for (pid_t p : tree) ::kill(p, SIGKILL);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    bool left = false;
    for (pid_t p : tree) {
      waitpid(p, nullptr, WNOHANG);
      if (::kill(p, 0) == 0) left = true;
    }
    if (!left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(Launch, ArgumentListAndSuccessLine) {
  ASSERT_TRUE(kSubreaper);
  struct Case {
    std::string name;
    std::vector<std::string> flags;  // after --chrome-path <fake>
    Fake mode;
    std::vector<std::string> args;   // expected, after the executable
    std::string port;                // expected in the success line
  };
  int p = freePort();
  std::string ps = std::to_string(p);
  std::vector<std::string> headless = ownSwitches(ps, "/tmp/brovik-profile");
  headless.push_back("--headless=new");
  headless.push_back("--disable-gpu");
  headless.push_back("--x");
  std::vector<std::string> extras = ownSwitches("9222", "/tmp/chrome-cdp-profile");
  for (std::string s : {"--a", "", "--b c", "--remote-debugging-address=0.0.0.0"}) extras.push_back(s);
  std::vector<std::string> bindFlag = ownSwitches("9222", "/tmp/chrome-cdp-profile");
  bindFlag.push_back("--remote-debugging-address=0.0.0.0");
  std::vector<std::string> otherAddress = ownSwitches(ps, "/tmp/chrome-cdp-profile");
  otherAddress.push_back("--remote-debugging-address=127.0.0.1");
  // The browser starts on a blank page, unless an extra argument names a
  // page of its own.
  for (auto* v : {&headless, &extras, &bindFlag, &otherAddress}) v->push_back("about:blank");
  std::vector<std::string> page = ownSwitches("9222", "/tmp/chrome-cdp-profile");
  page.push_back("--x");
  page.push_back("http://h.test/");
  page.push_back("--remote-debugging-address=0.0.0.0");
  Case cases[] = {
      {"headless", {"--headless", "--port", ps, "--user-data-dir", "/tmp/brovik-profile", "--extra-arg", "--x"},
       Fake::Listens, headless, ps},
      // Extra switches in order, empty ones too, then --bind-address last;
      // 0.0.0.0 skips the wait, so a browser that never listens still
      // gets its pid reported at once.
      {"extras", {"--extra-arg", "--a", "--extra-arg=", "--extra-arg", "--b c", "--bind-address", "0.0.0.0"},
       Fake::NeverListens, extras, "9222"},
      // The same switch given as an extra argument skips it the same way;
      // --port 0 means the default port, which the line reports.
      {"bind-switch", {"--port", "0", "--user-data-dir=", "--extra-arg", "--remote-debugging-address=0.0.0.0"},
       Fake::NeverListens, bindFlag, "9222"},
      // Any other address is waited for, on localhost.
      {"other-address", {"--port", ps, "--bind-address", "127.0.0.1"}, Fake::Listens, otherAddress, ps},
      {"own page", {"--extra-arg", "--x", "--extra-arg", "http://h.test/", "--bind-address", "0.0.0.0"},
       Fake::NeverListens, page, "9222"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeBrowser fake(dir, "browser", c.mode);
    std::vector<std::string> args = {"launch", "--chrome-path", fake.path};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = runBrovik(args);
    auto lines = fake.lines();
    ASSERT_GE(lines.size(), 2u) << c.name;
    pid_t pid = pidOf(lines[0]);
    EXPECT_EQ(r.out, "pid=" + lines[0] + " port=" + c.port + "\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(lines[1], fake.path) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.args) << c.name;
    if (c.mode == Fake::Listens) {
      EXPECT_TRUE(fake.wasProbed()) << c.name;
    } else {
      // The browser runs on after brovik, in its process group, with its
      // standard streams on /dev/null and SIGPIPE no longer ignored.
      EXPECT_EQ(::kill(pid, 0), 0) << c.name;
      waitForExec(lines[0], "sleep");
      EXPECT_EQ(getpgid(pid), getpgrp()) << c.name;
      for (int fd = 0; fd < 3; fd++) {
        char target[256] = {};
        readlink(("/proc/" + lines[0] + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        EXPECT_STREQ(target, "/dev/null") << c.name << " fd " << fd;
      }
      std::string status = readFile("/proc/" + lines[0] + "/status");
      auto at = status.find("SigIgn:\t");
      ASSERT_NE(at, std::string::npos);
      unsigned long long ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
      EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << c.name;
    }
    stop(pid);
  }
}

// With no flags at all: the executable comes from the search and gets the
// default port and profile.
TEST(Launch, DefaultsWithoutFlags) {
  TempDir dir;
  FakeBrowser fake(dir, "chromium", Fake::Listens);
  RunOptions opts;
  opts.cwd = dir.path();
  opts.env = {"PATH=" + dir.path()};
  RunResult r = runBrovik({"launch"}, opts);
  auto lines = fake.lines();
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(r.out, "pid=" + lines[0] + " port=9222\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines[1], dir.file("chromium"));
  std::vector<std::string> want = ownSwitches("9222", "/tmp/chrome-cdp-profile");
  want.push_back("about:blank");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), want);
  stop(pidOf(lines[0]));
}

// The search walks the candidates in order; on PATH only executable
// regular files count, and a hit is started by its full path.
TEST(Launch, SearchOnPath) {
  TempDir a, b, cwd;
  writeFile(a.file("chrome.exe"), "#!/bin/sh\n", 0644);  // not executable
  ::mkdir(a.file("google-chrome").c_str(), 0755);       // a directory
  FakeBrowser later(b, "chromium", Fake::NeverListens);
  FakeBrowser found(b, "chromium-browser", Fake::NeverListens);
  RunOptions opts;
  opts.cwd = cwd.path();
  opts.env = {"PATH=" + a.path() + ":" + b.path()};
  RunResult r = runBrovik({"launch", "--bind-address", "0.0.0.0"}, opts);
  auto lines = found.lines();
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(r.out, "pid=" + lines[0] + " port=9222\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines[1], b.file("chromium-browser"));
  stop(pidOf(lines[0]));
}

TEST(Launch, StartFailures) {
  TempDir empty, cwd;
  // Present in the working directory but not executable: the search
  // accepts the bare name, starting it then looks on PATH and fails.
  writeFile(cwd.file("google-chrome"), "#!/bin/sh\n", 0644);
  TempDir plain;
  writeFile(plain.file("chrome"), "#!/bin/sh\n", 0644);
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string err;
  } cases[] = {
      {{"launch", "--chrome-path", "/nonexistent/chrome", "--bind-address", "0.0.0.0"}, empty.path(),
       "brovik: launch: chrome: arrancar proceso: exec /nonexistent/chrome: no such file or directory\n"},
      {{"launch"}, cwd.path(),
       "brovik: launch: chrome: arrancar proceso: exec: \"google-chrome\": executable file not found in $PATH\n"},
      {{"launch", "--chrome-path", plain.file("chrome")}, empty.path(),
       "brovik: launch: chrome: arrancar proceso: exec " + plain.file("chrome") + ": permission denied\n"},
      {{"launch", "--chrome-path", "no-such-browser"}, empty.path(),
       "brovik: launch: chrome: arrancar proceso: exec: \"no-such-browser\": executable file not found in $PATH\n"},
      {{"launch"}, empty.path(), "brovik: launch: chrome: ejecutable no encontrado en PATH ni en rutas conocidas de Windows\n"},
  };
  for (const auto& c : cases) {
    RunOptions opts;
    opts.cwd = c.cwd;
    opts.env = {"PATH=" + empty.path()};
    RunResult r = runBrovik(c.args, opts);
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1) << c.err;
  }
}

// A port bound on every address and never listened on, for as long as
// it lives: nothing answers there, and no other process (another suite's
// browser or server) can take it meanwhile, as a port that was merely
// free when asked could be.
struct ReservedPort {
  int fd = -1;
  int port = 0;
  ReservedPort() {
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      int no = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      socklen_t len = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin6_port);
        return;
      }
      ::close(fd);
    }
    // No IPv6: every IPv4 address.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~ReservedPort() { ::close(fd); }
};

// A browser whose port never opens is given 15 s, then killed.
TEST(Launch, PortThatNeverOpens) {
  ASSERT_TRUE(kSubreaper);
  TempDir dir;
  FakeBrowser fake(dir, "browser", Fake::NeverListens);
  ReservedPort reserved;
  ASSERT_NE(reserved.port, 0);
  std::string port = std::to_string(reserved.port);
  RunResult r = runBrovik({"launch", "--chrome-path", fake.path, "--port", port, "--extra-arg",
                           "--remote-debugging-address=127.0.0.1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: launch: chrome: puerto CDP localhost:" + port + " no disponible despues de 15s\n");
  EXPECT_EQ(r.status, 1);
  auto lines = fake.lines();
  ASSERT_GE(lines.size(), 1u);
  int status = 0;
  ASSERT_EQ(waitpid(pidOf(lines[0]), &status, 0), pidOf(lines[0]));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Listens on a free loopback port until destroyed: a port already taken.
struct TakenPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  TakenPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~TakenPort() { ::close(fd); }
};

// A port someone else holds: the browser started cannot have it, so
// launch fails at once and kills it, rather than report a browser that
// later commands would not reach.
TEST(Launch, PortHeldByAnotherProcess) {
  ASSERT_TRUE(kSubreaper);
  TakenPort taken;
  TempDir dir;
  FakeBrowser fake(dir, "browser", Fake::NeverListens);
  std::string port = std::to_string(taken.port);
  RunResult r = runBrovik({"launch", "--chrome-path", fake.path, "--port", port});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: launch: chrome: puerto CDP localhost:" + port + " ocupado por otro proceso\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 15);
  auto lines = fake.lines();
  ASSERT_GE(lines.size(), 1u);
  int status = 0;
  ASSERT_EQ(waitpid(pidOf(lines[0]), &status, 0), pidOf(lines[0]));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Live processes whose command line holds text (zombies have none).
std::vector<pid_t> processesWith(const std::string& text) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::string cmdline = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmdline.find(text) != std::string::npos) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// The same with a second real browser on the port of a first one: the
// second is killed with all its processes, the first goes on.
TEST(Launch, SecondRealBrowserOnTheSamePort) {
  ASSERT_TRUE(kSubreaper);
  Chromium first;
  TempDir profile;
  std::vector<std::string> args = {"launch", "--headless", "--port", first.portText(), "--user-data-dir",
                                   profile.path(), "--chrome-path", Chromium::executable()};
  for (const auto& s : {"--no-sandbox", "--disable-quic", "--disable-component-update", "--disable-dev-shm-usage"}) {
    args.push_back("--extra-arg");
    args.push_back(s);
  }
  RunResult r = runBrovik(args);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brovik: launch: chrome: puerto CDP localhost:" + first.portText() + " ocupado por otro proceso\n");
  EXPECT_EQ(r.status, 1);
  std::vector<pid_t> left;
  for (int i = 0; i < 100; i++) {
    left = processesWith("--user-data-dir=" + profile.path());
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the second browser left";
  RunResult eval = runBrovik({"evaluate", "--port", first.portText(), "--js", "1+1"});
  EXPECT_EQ(eval.out, "2\n") << eval.err;
}

// A browser that ends before its port opens fails the launch at once, with
// how it ended.
TEST(Launch, BrowserThatEndsAtOnce) {
  TempDir dir;
  writeFile(dir.file("killed"), "#!/bin/sh\nkill -9 $$\n", 0755);
  struct Case {
    std::string path, how;
  } cases[] = {
      {"/bin/true", "con estado 0"},
      {"/bin/false", "con estado 1"},
      {dir.file("killed"), "por la senal 9"},
  };
  for (const auto& c : cases) {
    RunResult r = runBrovik({"launch", "--chrome-path", c.path, "--port", std::to_string(freePort())});
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, "brovik: launch: chrome: el navegador termino " + c.how + " antes de abrir el puerto CDP\n");
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_LT(r.seconds, 15) << c.path;
  }
  // The real browser as root without --no-sandbox refuses to start.
  if (::geteuid() == 0) {
    TempDir profile;
    RunResult r = runBrovik({"launch", "--headless", "--port", std::to_string(freePort()), "--user-data-dir",
                             profile.path(), "--chrome-path", Chromium::executable()});
    EXPECT_TRUE(r.err.starts_with("brovik: launch: chrome: el navegador termino con estado ")) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 15);
  }
}

// A port outside 0-65535 is a bad flag value: nothing is started.
TEST(Launch, PortOutOfRange) {
  for (std::string port : {"65536", "-1", "99999999999"}) {
    TempDir dir;
    FakeBrowser fake(dir, "browser", Fake::NeverListens);
    RunResult r = runBrovik({"launch", "--chrome-path", fake.path, "--port", port});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("invalid value \"" + port + "\" for flag -port: value out of range\nUsage of launch:\n"))
        << r.err;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readFile(fake.record), "") << port;
  }
}

// The real browser, started by brovik and then driven by it.
TEST(Launch, RealChromium) {
  ASSERT_TRUE(kSubreaper);
  TempDir profile;
  std::string port = std::to_string(freePort());
  std::vector<std::string> args = {"launch", "--headless", "--port", port, "--user-data-dir", profile.path(),
                                   "--chrome-path", Chromium::executable()};
  for (const auto& s : {"--no-sandbox", "--disable-quic", "--disable-component-update", "--disable-dev-shm-usage"}) {
    args.push_back("--extra-arg");
    args.push_back(s);
  }
  RunResult r = runBrovik(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.starts_with("pid=")) << r.out;
  pid_t pid = pidOf(r.out.substr(4));
  EXPECT_EQ(r.out, "pid=" + std::to_string(pid) + " port=" + port + "\n");

  // The browser starts on a blank page, which does not navigate by itself
  // under the first command as its own start page would.
  RunResult eval = runBrovik({"evaluate", "--port", port, "--js", "navigator.userAgent.includes('HeadlessChrome')"});
  EXPECT_EQ(eval.out, "true\n") << eval.err;
  EXPECT_EQ(eval.status, 0);
  RunResult tabs = runBrovik({"list-tabs", "--port", port, "--type", "page", "--format", "text"});
  EXPECT_TRUE(tabs.out.ends_with("\tpage\tabout:blank\tabout:blank\n")) << tabs.out;
  EXPECT_EQ(std::count(tabs.out.begin(), tabs.out.end(), '\n'), 1) << tabs.out;
  killTree(pid);
}

}  // namespace
}  // namespace brovik::e2e
