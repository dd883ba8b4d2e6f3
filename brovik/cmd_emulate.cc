// emulate: the page settings alone, for a line of a batch (they last
// until the batch ends).

#include "brovik/cli.h"

namespace brovik {

int cmdEmulate(Ctx& ctx, Args args) {
  FlagSet fs("emulate");
  auto conn = ctx.addConnFlags(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (ctx.settings().empty()) {
    return ctx.usageError("emulate: ningun ajuste (--viewport, --device, --user-agent, --header, --block...)");
  }
  return ctx.connect(conn) ? 0 : 1;
}

}  // namespace brovik
