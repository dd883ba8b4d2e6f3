// The tools of brovik mcp: one row each, naming the subcommand it runs and
// which of that subcommand's flags are its arguments. The schema of each
// argument (type, description, default) is read from the flag itself, so
// that a tool offers exactly what its subcommand takes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

struct McpTool {
  std::string_view name;  // snake_case
  // The subcommand the tool runs; or "arg:value=words,value=words" when
  // its argument `arg` (required, one of those values) chooses the
  // subcommand, with any fixed flags after it ("dialog --accept").
  std::string_view run;
  // One or two sentences.
  std::string_view description;
  // The arguments, separated by spaces: a flag's name in snake_case
  // ("full_page" for --full-page); "name!" when it is required, "a|b!"
  // when one of a and b is; "name=x|y" when its value is one of those
  // texts.
  std::string_view args;
  // The result is the image the subcommand writes to --out, unless the
  // call names a file itself ("out").
  bool image = false;
};

std::span<const McpTool> mcpTools();

// The "tools" of the answer to tools/list: a JSON array of every tool
// with its name, description and inputSchema.
const std::string& mcpToolsJson();

// A tool call as the command line of its subcommand.
struct McpCommand {
  const McpTool* tool = nullptr;
  std::vector<std::string> words;  // the subcommand first, then --flag=value
  // The call wants the image back: the caller adds --out with a file of
  // its own. The format asked for ("png" or "jpeg").
  bool image = false;
  std::string format;
};

// The command line of a call to the tool `name` with `arguments` (an
// object, or null for none), every argument checked against the tool's
// schema first. The error is the message of an "invalid params" answer,
// which names the argument ("argumento timeout: debe ser un entero (es
// string)", "falta el argumento url").
Result<McpCommand> mcpCommand(std::string_view name, const JsonValue* arguments);

// The message with the flags it names (--full-page, -count) written as the
// names of the tools' arguments (full_page, count).
std::string argumentNames(std::string_view message);

}  // namespace brovik
