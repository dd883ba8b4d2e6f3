// Runs the built brovik binary and captures what it says.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace brovik::e2e {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal when killed by one
  bool timedOut = false;
  double seconds = 0;
};

struct RunOptions {
  std::chrono::milliseconds timeout{60000};
  std::string cwd;  // empty: the test's working directory
  // Extra environment entries ("NAME=value"); PATH overrides the inherited one.
  std::vector<std::string> env;
  // Close the read end of standard output after this many bytes (like a
  // consumer such as `head -c N`); negative: read everything.
  long closeStdoutAfter = -1;
  // Standard input (empty: /dev/null).
  std::string input;
  // Standard output goes to this file (e.g. /dev/full) instead of being
  // captured.
  std::string stdoutPath;
  // Standard output is closed (as with `>&-`) instead of being captured.
  bool closedStdout = false;
  // Called with the program's pid once it runs (to send it a signal).
  std::function<void(pid_t)> onStart;
};

// The path of the brovik binary under test.
std::string brovikPath();

RunResult runBrovik(const std::vector<std::string>& args, const RunOptions& opts = {});

// The path of an executable of that name in a directory of PATH; "" when
// there is none.
std::string findOnPath(const std::string& name);

// Runs any program the same way.
RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts = {});

}  // namespace brovik::e2e
