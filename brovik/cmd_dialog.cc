// dialog: answering the JavaScript dialog the page has open.

#include "brovik/cli.h"

namespace brovik {

// Checks the flag combination before connecting, then passes the choice to the context's
// dialogs().
int cmdDialog(Ctx& ctx, Args args) {
  FlagSet fs("dialog");
  auto conn = ctx.addConnFlags(fs);
  auto* accept = fs.Bool("accept", false, "aceptar el dialogo");
  auto* dismiss = fs.Bool("dismiss", false, "descartar el dialogo");
  auto* text = fs.String("text", "", "respuesta a un prompt (con --accept)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  // Equal values cover both wrong cases: neither flag given, and both given.
  if (*accept == *dismiss) return ctx.usageError("dialog: --accept o --dismiss (uno de los dos)");
  if (fs.isSet("text") && !*accept) return ctx.usageError("dialog: --text va con --accept");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  std::optional<std::string> answer;
  // Left unset without --text, so an explicit empty reply to a prompt stays distinct from no
  // reply.
  if (fs.isSet("text")) answer = *text;
  if (auto st = ctx.dialogs()->answer(*accept, answer); !st) return ctx.fail("dialog: {}", st.error().message());
  return 0;
}

}  // namespace brovik
