/*
 * Starts a child process with its standard streams redirected, gathers its output until both pipes
 * end or the deadline passes, then reaps it and fills a RunResult. Both streams are drained in one
 * poll loop, so a child that fills one pipe cannot stall while the parent waits on the other.
 * Setup failures come back in the same struct, with status left at -1.
 */
#include "tests/harness/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace brovik::e2e {

std::string brovikPath() { return BROVIK_BINARY; }

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory, so "/bin::/usr/bin" tries "./name" second.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

RunResult runBrovik(const std::vector<std::string>& args, const RunOptions& opts) {
  return runProgram(brovikPath(), args, opts);
}

RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts) {
  RunResult r;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from holding spare pipe ends; the copies dup2 makes on 1 and 2
  // lose the flag and survive.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;

  std::vector<std::string> envStore;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& o : opts.env) {
      auto eq = o.find('=');
      // Compares up to and including the "=", so "PATH=/x" replaces "PATH=/bin" but leaves
      // "PATHEXT=a" alone.
      if (entry.compare(0, eq + 1, o, 0, eq + 1) == 0) overridden = true;
    }
    if (!overridden) envStore.push_back(entry);
  }
  for (const auto& o : opts.env) envStore.push_back(o);
  std::vector<char*> envp;
  // Pointers are taken only once envStore is complete, since growth could move the strings;
  // argStore follows the same order.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore;
  argStore.push_back(path);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  int inFd = -1;
  if (opts.input.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    // A memory file holds the whole input up front, so nothing has to feed the child while its
    // output is read. The rewind matters because the duplicated descriptor shares this offset.
    inFd = memfd_create("brovik-test-input", MFD_CLOEXEC);
    if (inFd < 0 || write(inFd, opts.input.data(), opts.input.size()) != static_cast<ssize_t>(opts.input.size()) ||
        lseek(inFd, 0, SEEK_SET) != 0) {
      r.err = "cannot prepare standard input";
      return r;
    }
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  }
  // File actions run in the order added, so this replaces the pipe on descriptor 1. The file must
  // already exist, as O_CREAT is not given.
  if (!opts.stdoutPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, opts.stdoutPath.c_str(), O_WRONLY, 0);
  if (opts.closedStdout) posix_spawn_file_actions_addclose(&fa, 1);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored SIGPIPE would be inherited across exec; the default lets a write to a closed pipe
  // end the child.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (inFd >= 0) close(inFd);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    r.err = std::string("spawn failed: ") + strerror(rc);
    return r;
  }

  if (opts.onStart) opts.onStart(pid);
  auto deadline = start + opts.timeout;
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    pollfd p[2];
    int n = 0;
    int idx[2];
    for (int i = 0; i < 2; i++) {
      if (open[i]) {
        p[n] = {fds[i], POLLIN, 0};
        idx[n++] = i;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    int got = poll(p, n, static_cast<int>(left.count()));
    // The entries' revents are not meaningful after an interrupted poll, so the time left is
    // computed again first.
    if (got < 0 && errno == EINTR) continue;
    for (int k = 0; k < n; k++) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = idx[k];
      char buf[65536];
      ssize_t m = read(fds[i], buf, sizeof buf);
      if (m <= 0) {
        open[i] = false;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(m));
      // With a limit of 10 and a first read of 25 bytes, out is cut to 10 and the read end closed;
      // standard error is still drained.
      if (i == 0 && opts.closeStdoutAfter >= 0 && static_cast<long>(r.out.size()) >= opts.closeStdoutAfter) {
        r.out.resize(static_cast<size_t>(opts.closeStdoutAfter));
        close(fds[0]);
        fds[0] = -1;
        open[0] = false;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  // A child killed at the deadline by SIGKILL (9) reports 137.
  if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
  return r;
}

}  // namespace brovik::e2e
