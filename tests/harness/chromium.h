// A headless Chromium for end-to-end tests, on a loopback debugging port
// of its own choosing and a fresh profile directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace brovik::e2e {

class Chromium {
 public:
  // Starts the browser and waits (up to 30 s) until its DevTools endpoint
  // answers with a page target. Aborts the test program when it cannot.
  explicit Chromium(std::vector<std::string> extraArgs = {});

  // The same, started through `launcher` (for example `ip netns exec
  // <name>`), its endpoint reached at `host`. onPort runs once the port is
  // known, before the endpoint is tried (to set up a way to reach it).
  Chromium(std::vector<std::string> extraArgs, std::vector<std::string> launcher, std::string host,
           std::function<void(int port)> onPort);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  pid_t pid() const { return pid_; }
  const std::string& profileDir() const { return dir_; }

  // Kills the browser and all its processes at once.
  void kill();

  // Waits until some client has (or, with attached false, no longer has)
  // a DevTools session on a page of this browser, asked of the browser
  // itself through Target.getTargets: a test can then act on the browser
  // while a brovik call is known to be inside its session. False when
  // that did not come about within `limit`.
  bool waitForPageClient(bool attached, std::chrono::milliseconds limit);

  // One browser shared by the tests of a program, started on first use
  // and stopped when the program ends.
  static Chromium& shared();

  // The executable (BROVIK_CHROMIUM, else chromium on PATH).
  static std::string executable();
  // The switches every test browser gets, besides its port and profile.
  static std::vector<std::string> baseSwitches();

 private:
  void start(std::vector<std::string> extraArgs, std::vector<std::string> launcher,
             const std::function<void(int)>& onPort);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string host_ = "127.0.0.1";
  std::string dir_;
};

// A fresh temporary directory, removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void removeTree(const std::string& path);

}  // namespace brovik::e2e
