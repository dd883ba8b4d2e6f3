// navigate, wait-load and wait-element; back, forward and reload.

#include "brovik/element_flags.h"
#include "brovik/cli.h"
#include "functions/page/navigate.h"

#include <limits>

namespace brovik {

int cmdNavigate(Ctx& ctx, Args args) {
  FlagSet fs("navigate");
  auto conn = ctx.addConnFlags(fs);
  auto* url = fs.String("url", "", "URL destino (obligatorio)");
  auto* waitLoad = fs.Bool("wait-load", true, "esperar a que termine de cargar");
  auto* timeout = fs.Int("timeout", 30, "timeout de la navegacion y wait-load en segundos");
  ctx.addDialogFlag(fs);
  ctx.dialogLimit(timeout);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (url->empty()) return ctx.fail("--url obligatorio");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  // --timeout bounds the whole navigation: the browser's answer and the load.
  auto since = Clock::now();
  (void)ctx.dialogs()->stopOnUnseenDialog();
  auto limit = loadTimeout(secondsToDuration(*timeout));
  if (auto st = CdpNavigate(c, *url, limit, since); !st) return ctx.fail("navigate: {}", st.error().message());
  if (*waitLoad) {
    if (auto st = CdpWaitLoad(c, limit, since); !st) return ctx.fail("wait-load: {}", st.error().message());
  }
  return 0;
}

int cmdWaitLoad(Ctx& ctx, Args args) {
  FlagSet fs("wait-load");
  auto conn = ctx.addConnFlags(fs);
  auto* timeout = fs.Int("timeout", 30, "timeout en segundos");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto st = CdpWaitLoad(c, secondsToDuration(*timeout)); !st) return ctx.fail("wait-load: {}", st.error().message());
  return 0;
}

int cmdWaitElement(Ctx& ctx, Args args) {
  FlagSet fs("wait-element");
  auto conn = ctx.addConnFlags(fs);
  auto* selector = fs.String("selector", "", std::string("selector CSS") + std::string(Ctx::kUnlessRef));
  auto* timeout = fs.Int("timeout", 10, "timeout en segundos");
  ElementFlags flags;
  flags.selector = selector;
  flags.ref = ctx.addRefFlag(fs);
  flags.query = addQueryFlags(fs);
  ctx.addFrameFlag();
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (int st = checkElementFlags(ctx, flags); st >= 0) return st;
  const ElementTarget& element = flags.target;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto st = CdpWaitElement(c, element, secondsToDuration(*timeout)); !st) {
    return ctx.fail("wait-element: {}", st.error().message());
  }
  return 0;
}

namespace {

// back, forward and reload: one step through the history, waited for as
// navigate waits for its load.
int historyStep(Ctx& ctx, Args args, const char* word, HistoryStep step) {
  FlagSet fs(word);
  auto conn = ctx.addConnFlags(fs);
  auto* timeout = fs.Int("timeout", 30, "segundos de espera a que la pagina cargue (0 = 30)", 0,
                         std::numeric_limits<int64_t>::max());
  bool* hard = step == HistoryStep::reload ? fs.Bool("hard", false, "recargar sin la cache del navegador") : nullptr;
  ctx.addDialogFlag(fs);
  ctx.dialogLimit(timeout);
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (hard && *hard) step = HistoryStep::hardReload;
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto st = CdpHistory(c, step, secondsToDuration(*timeout)); !st) return ctx.fail("{}: {}", word, st.error().message());
  return 0;
}

}  // namespace

int cmdBack(Ctx& ctx, Args args) { return historyStep(ctx, args, "back", HistoryStep::back); }
int cmdForward(Ctx& ctx, Args args) { return historyStep(ctx, args, "forward", HistoryStep::forward); }
int cmdReload(Ctx& ctx, Args args) { return historyStep(ctx, args, "reload", HistoryStep::reload); }

}  // namespace brovik
