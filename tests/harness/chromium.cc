/*
 * Starts a headless Chromium as a child process, waits until it can be driven, and ends it again.
 * start() fills dir_, pid_ and port_ in that order, and the other methods work from them; it
 * aborts the program on failure, so a constructed Chromium has already answered on its port.
 * kill() and the destructor share pid_, where -1 means there is no child left to signal or reap.
 */
#include "tests/harness/chromium.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "functions/transport/cdp_connect.h"
#include "functions/transport/http_client.h"
#include "functions/support/json_parse.h"

extern char** environ;

namespace brovik::e2e {

namespace {

// Returns 0 whatever remove() did, since any other value would end the walk and leave the rest of
// the tree behind.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

// FTW_DEPTH visits a directory after its content, because remove() fails on one that is not empty.
// FTW_PHYS does not follow symbolic links, so a link is removed and not what it points to.
void removeTree(const std::string& path) { nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/brovik-test-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() { removeTree(path_); }

std::string Chromium::executable() {
  // A variable that is set but empty counts as unset.
  if (const char* e = std::getenv("BROVIK_CHROMIUM"); e && *e) return e;
  return "chromium";
}

std::vector<std::string> Chromium::baseSwitches() {
  return {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-dev-shm-usage", "--window-size=1280,800"};
}

Chromium::Chromium(std::vector<std::string> extraArgs) { start(std::move(extraArgs), {}, {}); }

Chromium::Chromium(std::vector<std::string> extraArgs, std::vector<std::string> launcher, std::string host,
                   std::function<void(int)> onPort)
    : host_(std::move(host)) {
  start(std::move(extraArgs), std::move(launcher), onPort);
}

void Chromium::start(std::vector<std::string> extraArgs, std::vector<std::string> launcher,
                     const std::function<void(int)>& onPort) {
  char tmpl[] = "/tmp/brovik-chromium-XXXXXX";
  dir_ = mkdtemp(tmpl);
  // The launcher comes first, so args[0] is the launcher when there is one and the browser
  // otherwise; the rest become its arguments.
  std::vector<std::string> args = launcher;
  args.push_back(executable());
  for (auto& s : baseSwitches()) args.push_back(s);
  args.push_back("--user-data-dir=" + dir_);
  // Port 0 lets the system pick a free one, which is read back below.
  args.push_back("--remote-debugging-port=0");
  for (auto& s : extraArgs) args.push_back(s);
  args.push_back("about:blank");
  // These pointers go into the strings of args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string log = dir_ + "/chromium.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the opening of descriptor 1, so that standard error lands in the same log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that kill() reaches every browser process.
  posix_spawnattr_setpgroup(&attr, 0);
  // A signal ignored in the test program would stay ignored across exec; this gives the child the
  // default SIGPIPE back.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  // posix_spawnp returns the error number itself, so the message below uses rc and not errno.
  int rc = posix_spawnp(&pid_, args[0].c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), std::strerror(rc));
    std::abort();
  }

  // The browser writes its port to DevToolsActivePort once it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both waits share one deadline: a port that appears after 25 s leaves 5 s for the endpoint. A
  // file that is missing or still empty fails the read and is tried again.
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream f(dir_ + "/DevToolsActivePort");
    int p = 0;
    if (f >> p && p > 0) {
      port_ = p;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port_ > 0 && onPort) onPort(port_);
  while (port_ > 0 && std::chrono::steady_clock::now() < deadline) {
    auto r = httpRequest("GET", host_, port_, "/json");
    if (r && r->status == 200 && r->body.find("\"page\"") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "chromium did not come up; its log is in %s\n", log.c_str());
  // Only the processes go here. abort() runs no destructors, so the directory with the log stays
  // for reading.
  kill();
  std::abort();
}

// The child leads its own group, so the negated pid addresses that group. waitpid then reaps the
// child, and pid_ = -1 makes a second call do nothing.
void Chromium::kill() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

bool Chromium::waitForPageClient(bool attached, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto version = httpRequest("GET", host_, port_, "/json/version", deadline);
  if (!version || version->status != 200) return false;
  auto doc = parseJson(std::string(version->body));
  if (!doc) return false;
  // This is the browser's own endpoint, not a page's, so the session used for asking does not make
  // a page look attached.
  auto session = CdpConnectWS(jsonStr(&doc->root, "webSocketDebuggerUrl"), deadline);
  if (!session) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    auto targets = (*session)->sendCDP("Target.getTargets", nullptr, deadline);
    if (!targets) return false;
    // True when at least one page has a client. With attached false the wait therefore lasts until
    // no page has one: of two pages, one still attached keeps it going.
    bool any = false;
    if (const JsonValue* infos = targets->root.find("targetInfos"); infos && infos->isArray()) {
      for (const JsonValue& t : infos->asArray()) {
        const JsonValue* a = t.find("attached");
        if (jsonStr(&t, "type") == "page" && a && a->asBool()) any = true;
      }
    }
    if (any == attached) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Chromium::~Chromium() {
  // A browser that ended on its own before its tests did is told with
  // the end of its log, which goes with its directory.
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    std::ifstream f(dir_ + "/chromium.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Keeps the last 4096 bytes; a log of 10000 loses its first 5904.
    if (log.size() > 4096) log.erase(0, log.size() - 4096);
    std::fprintf(stderr, "chromium ended before its tests (%s %d); the end of its log:\n%s\n",
                 WIFSIGNALED(status) ? "signal" : "status", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                 log.c_str());
    ::kill(-pid_, SIGKILL);
    // The waitpid above has already reaped the child and its number may be reused, so kill() below
    // must find nothing to do.
    pid_ = -1;
  }
  kill();
  removeTree(dir_);
}

Chromium& Chromium::shared() {
  // Stopped by the atexit handler the static's destruction registers.
  static Chromium browser;
  return browser;
}

}  // namespace brovik::e2e
