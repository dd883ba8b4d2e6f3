// requests: what the page fetched during the call, one line each.

#include <limits>

#include "brovik/cli.h"
#include "functions/page/har_record.h"
#include "functions/page/navigate.h"
#include "functions/page/requests.h"
#include "functions/support/duration.h"

namespace brovik {

int cmdRequests(Ctx& ctx, Args args) {
  FlagSet fs("requests");
  auto conn = ctx.addConnFlags(fs);
  auto* url = fs.String("url", "", "URL a navegar mientras se escucha (vacio = escuchar sin navegar)");
  auto* settleMs = fs.Int("settle-ms", 1500, "ms a esperar tras la carga (o desde el principio sin --url)", 1,
                          std::numeric_limits<int32_t>::max());
  auto* filter = fs.String("filter", "", "solo las direcciones que coinciden con este patron (* comodin)");
  auto* format = fs.String("format", "text", "formato de salida: text|json");
  auto* loadTimeout = fs.Int("load-timeout", 20, "timeout en segundos de la navegacion y su carga");
  auto* sinceStart = fs.Bool("since-start", false, "en batch: todas las peticiones desde que batch conecto");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (*format != "text" && *format != "json") return ctx.usageError("--format debe ser text o json");
  if (*sinceStart && !ctx.inBatch) return ctx.usageError("--since-start solo vale dentro de batch");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  HarRecorder* from = nullptr;
  if (*sinceStart) {
    auto rec = ctx.link(conn)->requestsSinceStart();
    if (!rec) return ctx.fail("requests: {}", rec.error().message());
    from = *rec;
  }
  HarAction action = [&]() -> Status {
    if (url->empty()) return {};
    return CdpLoad(c, *url, secondsToDuration(*loadTimeout));
  };
  HarRecording rec = CdpHarRecord(c, action, *settleMs, HarBodies{}, ctx.link(conn)->holdsNetwork(),
                                  ctx.link(conn)->routes(), from);
  if (!rec.status) return ctx.fail("requests: {}", rec.status.error().message());
  auto lines = requestLines(rec.text, *filter);
  if (!lines) return ctx.fail("{}", lines.error().message());
  ctx.out(*format == "json" ? requestsJson(*lines) : requestsText(*lines));
  if (size_t dropped = from ? from->dropped() : 0; dropped > 0) {
    ctx.err(fmt::format("requests warning: {} peticiones sin guardar (limite de {})\n", dropped, HarRecorder::kSessionMax));
  }
  return 0;
}

}  // namespace brovik
