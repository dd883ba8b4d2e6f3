// console: what the page logs while it loads (or while brovik listens).

#include "brovik/cli.h"
#include "functions/page/console.h"
#include "functions/page/navigate.h"
#include "functions/support/cancel.h"
#include "functions/support/quote.h"

namespace brovik {

// Collects the console messages of a page into text or JSON, and can turn grave ones into a
// failing status. Flags are checked before the connection is made. Then the link's log is opened
// and two baselines are taken from it, an optional navigation and a listening period follow, and
// what came after the baseline is printed. Load errors, a lost connection and --fail-on are judged
// only after that output, so the messages are there to explain a failure.
int cmdConsole(Ctx& ctx, Args args) {
  FlagSet fs("console");
  auto conn = ctx.addConnFlags(fs);
  auto* url = fs.String("url", "", "URL a navegar mientras se escucha (vacio = solo escuchar)");
  auto* settleMs = fs.Int("settle-ms", 1500, "ms a seguir escuchando tras la carga (o sin --url)", 0, INT64_MAX);
  auto* loadTimeout = fs.Int("load-timeout", 20, "timeout en segundos de la navegacion y la carga");
  auto* format = fs.String("format", "text", "text|json");
  auto* failOn = fs.String("fail-on", "", "terminar con estado 1 si hay mensajes de ese nivel o mas graves: error|warning");
  auto* sinceStart = fs.Bool("since-start", false, "en batch: todo lo registrado desde que batch conecto");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (*format != "text" && *format != "json") return ctx.usageError("--format debe ser text o json (no {})", quote(*format));
  if (!failOn->empty() && *failOn != "error" && *failOn != "warning") {
    return ctx.usageError("--fail-on debe ser error o warning (no {})", quote(*failOn));
  }
  if (*sinceStart && !ctx.inBatch) return ctx.usageError("--since-start solo vale dentro de batch");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  auto log = ctx.link(conn)->console();
  if (!log) return ctx.fail("console: {}", log.error().message());
  // Taken before the navigation, so that messages logged during the load fall after it. With 12
  // entries already in the log, since(12) leaves those out; 0 takes in the whole log.
  const size_t mark = *sinceStart ? 0 : (*log)->count();
  // Every message counts for --fail-on, those the log had no room for too.
  const size_t graveBefore = *sinceStart || failOn->empty() ? 0 : (*log)->atLeast(*failOn);

  // A load error is kept here, not returned at once, so the messages gathered so far still get
  // printed. Without --url it stays as constructed and passes the check below.
  Status loaded;
  if (!url->empty()) loaded = CdpLoad(c, *url, secondsToDuration(*loadTimeout));
  // Late messages: what the page logs just after its load.
  if (!c->connectionLost()) {
    // The callback ends the wait early once a cancel is requested; otherwise it lasts until the
    // deadline.
    c->waitEvents(Clock::now() + std::chrono::milliseconds(*settleMs), [] { return cancelRequested(); });
  }
  const std::vector<ConsoleEntry> entries = (*log)->since(mark);
  ctx.out(*format == "json" ? consoleJson(entries) : consoleText(entries));

  if (size_t dropped = (*log)->dropped(); dropped > 0) {
    ctx.err(fmt::format("console warning: {} mensajes sin guardar (limite de {})\n", dropped, ConsoleLog::kMaxEntries));
  }
  if (!loaded) return ctx.fail("console: {}", loaded.error().message());
  if (c->connectionLost()) return ctx.fail("console: conexion perdida");
  if (!failOn->empty()) {
    // A difference of totals: 2 grave messages before and 5 now give 3, which fails the command.
    const size_t n = (*log)->atLeast(*failOn) - graveBefore;
    if (n > 0) return ctx.fail("console: {} mensajes de nivel {} o mas grave", n, *failOn);
  }
  return 0;
}

}  // namespace brovik
