// brovik: drives Chrome or Chromium over the DevTools Protocol, one
// subcommand per invocation (or one per line of a batch).

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "brovik/dispatch.h"
#include "functions/support/file.h"

namespace {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so
// that no socket or file the program opens later takes one of them (a
// result written to "standard output" would go into it). Returns whether
// standard output was closed.
bool holdStandardDescriptors() {
  bool outClosed = false;
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outClosed = true;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return outClosed;
}

// SIGINT and SIGTERM end the program as they would, once no temporary
// file of a result being written is left behind.
void onEndSignal(int sig) {
  brovik::removeTempFiles();
  // The handler was reset on entry: the signal now ends the process, and
  // the shell sees how (130, 143).
  ::raise(sig);
}

void handleEndSignals() {
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool outClosed = holdStandardDescriptors();
  // A closed pipe or socket shows up as a failed write, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  handleEndSignals();
  // One malloc arena: the threads besides this one (a session's watch,
  // mcp's reading of its input) allocate little, and a second arena costs
  // a 64 MiB mapping and its set-up at every start.
  mallopt(M_ARENA_MAX, 1);
  brovik::Output out(STDOUT_FILENO);
  // A result for a standard output that was closed is lost, as on a write
  // error.
  if (outClosed) out.setClosed();
  brovik::Output err(STDERR_FILENO);
  std::vector<std::string> words(argv + 1, argv + argc);
  int status = brovik::runCommand(out, err, nullptr, words);
  out.flush();
  err.flush();
  // Threads still running (a session's watch, mcp's reading of its
  // input) are not waited for.
  _exit(status);
}
