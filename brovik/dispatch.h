// The table of subcommands, the usage text and the running of one command
// line, shared by a single call and by each line of a batch.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "brovik/cli.h"

namespace brovik {

struct Subcommand {
  std::string_view word;
  Handler handler;
  // The line of the usage text after the padded word.
  std::string_view summary;
  // Whether a line of a batch may run it.
  bool inBatch = true;
  // The words the argument after the flags may be, separated by spaces
  // (for completion and the manual page); empty when it takes none.
  std::string_view operands = {};
};

// The browser subcommands in table order, then version and completion.
std::span<const Subcommand> subcommands();

// The usage text: the subcommands in table order, then the global flags
// and the examples.
std::string_view usageText();

// Runs one command line (the subcommand word and its arguments) and
// returns its status. `link` is the batch's (or mcp's) connection (null
// for a single call). Standard output is flushed at the end; a failed write that is not
// a closed pipe is reported once on standard error and makes the status 1.
int runCommand(Output& out, Output& err, Link* link, std::span<const std::string> words);

}  // namespace brovik
