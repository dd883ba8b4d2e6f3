// brovik: drives Chrome or Chromium over the DevTools Protocol, one
// subcommand per invocation (or one per line of a batch).

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "brovik/dispatch.h"

int main(int argc, char** argv) {
  // A closed pipe or socket shows up as a failed write, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // One malloc arena: the session's reader thread allocates little, and a
  // second arena costs a 64 MiB mapping and its set-up at every start.
  mallopt(M_ARENA_MAX, 1);
  brovik::Output out(STDOUT_FILENO);
  brovik::Output err(STDERR_FILENO);
  std::vector<std::string> words(argv + 1, argv + argc);
  int status = brovik::runCommand(out, err, nullptr, words);
  out.flush();
  err.flush();
  // Threads still running (a session's reader) are not waited for.
  _exit(status);
}
