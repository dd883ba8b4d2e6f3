// state save and state load: a page's cookies and storage in a file.

#include "brovik/cli.h"
#include "functions/page/state.h"
#include "functions/support/file.h"
#include "functions/support/quote.h"

namespace brovik {

// The operation comes first (state save --out F) or after the flags.
int cmdState(Ctx& ctx, Args args) {
  std::string op;
  if (!args.empty() && !args[0].starts_with('-')) {
    op = args[0];
    args = args.subspan(1);
  }
  FlagSet fs("state");
  auto conn = ctx.addConnFlags(fs);
  auto* outPath = fs.String("out", "", "save: archivo destino (se escribe entero, modo 0600)");
  auto* file = fs.String("file", "", "load: archivo a restaurar");
  // One word, the operation, when it did not come first.
  if (int st = ctx.parse(fs, args, op.empty() ? 1 : 0); st >= 0) return st;
  if (op.empty() && !fs.Args().empty()) op = fs.Args().front();
  if (op != "save" && op != "load") {
    return ctx.usageError("state: falta la operacion: save (--out) o load (--file){}",
                          op.empty() ? "" : fmt::format(", no {}", quote(op)));
  }
  if (op == "save") {
    if (fs.isSet("file")) return ctx.usageError("state save: --file es de load (el destino es --out)");
    if (outPath->empty()) return ctx.fail("--out obligatorio");
    CDPConn* c = ctx.connect(conn);
    if (!c) return 1;
    auto state = CdpReadState(c);
    if (!state) return ctx.fail("state: {}", state.error().message());
    // The file holds the session's secrets: readable by its owner alone,
    // whatever an older file at that place allowed.
    if (auto st = writeWholeFile(*outPath, stateJson(*state), 0600, FilePerm::exactly); !st) {
      return ctx.fail("state: write {}: {}", *outPath, st.error().message());
    }
    ctx.out(*outPath + "\n");
    return 0;
  }
  if (fs.isSet("out")) return ctx.usageError("state load: --out es de save (el origen es --file)");
  if (file->empty()) return ctx.fail("--file obligatorio");
  auto text = readWholeFile(*file, kMaxStateFile);
  if (!text) return ctx.fail("state: {}", text.error().message());
  auto state = parseState(*text);
  if (!state) return ctx.fail("state: {}: {}", *file, state.error().message());
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  auto n = CdpRestoreState(c, *state);
  if (!n) return ctx.fail("state: {}", n.error().message());
  ctx.out(fmt::format("cookies={} localStorage={} sessionStorage={}\n", n->cookies, n->local, n->session));
  return 0;
}

}  // namespace brovik
