// version and completion: about brovik itself, no browser involved.

#include "brovik/cli.h"
#include "brovik/describe.h"

namespace brovik {

// BROVIK_VERSION comes from the project's version in CMake.
std::string_view versionLine() { return "brovik " BROVIK_VERSION; }

int cmdVersion(Ctx& ctx, Args args) {
  FlagSet fs("version");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  ctx.out(versionLine());
  ctx.out("\n");
  return 0;
}

int cmdCompletion(Ctx& ctx, Args args) {
  FlagSet fs("completion");
  if (int st = ctx.parse(fs, args, 1); st >= 0) return st;
  const auto& rest = fs.Args();
  if (rest.empty()) {
    ctx.err("brovik: completion: falta la shell (bash, zsh o fish)\n");
    return 2;
  }
  std::string script = completionScript(rest[0]);
  if (script.empty()) {
    ctx.err(fmt::format("brovik: completion: shell desconocida: {} (bash, zsh o fish)\n", oneLine(rest[0])));
    return 2;
  }
  ctx.out(script);
  return 0;
}

}  // namespace brovik
