// What the subcommands are, as the completion scripts and the manual page
// show them: read from the subcommand table and from each handler's own
// flag set, so that a subcommand or flag added there appears in both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brovik/cli.h"

namespace brovik {

struct SubcommandInfo {
  std::string_view word;
  std::string_view summary;
  bool inBatch = true;
  // The words its argument may be (see Subcommand::operands).
  std::vector<std::string_view> operands;
  // In the order the handler defines them.
  std::vector<FlagInfo> flags;
};

// Every subcommand of the table, each handler run in describe mode.
std::vector<SubcommandInfo> describeSubcommands();

// What the value of a flag names, decided by the flag's name: "out",
// "file" and "chrome-path" name a file, "user-data-dir" a directory. A new
// flag with one of these names is completed with file names as it is; a
// path flag with a new name is added to the list in describe.cc.
enum class PathKind { none, file, dir };
PathKind pathKind(std::string_view flagName);

// "brovik" and the project's version from the build, e.g. "brovik 1.2.3".
std::string_view versionLine();

// The completion script for "bash", "zsh" or "fish"; empty for any other
// shell.
std::string completionScript(std::string_view shell);

// The manual page (roff, section 1) dated `date` (YYYY-MM-DD).
std::string manPage(std::string_view date);

int cmdVersion(Ctx& ctx, Args args);
int cmdCompletion(Ctx& ctx, Args args);

}  // namespace brovik
