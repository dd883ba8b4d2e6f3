// har-record.

#include <optional>

#include "brovik/cli.h"
#include "functions/page/har_record.h"
#include "functions/page/navigate.h"
#include "functions/support/file.h"

namespace brovik {

int cmdHarRecord(Ctx& ctx, Args args) {
  FlagSet fs("har-record");
  auto conn = ctx.addConnFlags(fs);
  auto* url = fs.String("url", "", "URL a navegar mientras se graba (vacio = graba sin navegar)");
  auto* outPath = fs.String("out", "", "archivo destino (vacio = stdout)");
  auto* settleMs = fs.Int("settle-ms", 1500, "ms a esperar tras la accion para eventos trailing");
  auto* loadTimeout = fs.Int("load-timeout", 20, "timeout en segundos para wait-load");
  auto* content = fs.Bool("content", false, "incluir el cuerpo de cada respuesta en content.text");
  auto* contentMax = fs.Int("content-max", 1048576, "bytes maximos por cuerpo incluido (mayores quedan sin texto)");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  // The file is made before anything is recorded: a recording that could
  // not be kept is not started.
  std::optional<AtomicFile> file;
  if (!outPath->empty()) {
    if (auto st = mkdirAll(pathDir(*outPath), 0755); !st) {
      return ctx.fail("har-record: write {}: {}", *outPath, st.error().message());
    }
    auto f = AtomicFile::create(*outPath, 0644);
    if (!f) return ctx.fail("har-record: write {}: {}", *outPath, f.error().message());
    file = std::move(*f);
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;

  HarAction action = [&]() -> Status {
    if (url->empty()) return {};
    // --load-timeout bounds the navigation as a whole, as navigate's does.
    return CdpLoad(c, *url, secondsToDuration(*loadTimeout));
  };
  // Settings of the session that need the Network domain keep it on.
  HarRecording rec =
      CdpHarRecord(c, action, *settleMs, HarBodies{*content, *contentMax}, ctx.link(conn)->holdsNetwork(),
                   ctx.link(conn)->routes());
  if (!rec.status && !rec.browserLost) ctx.err(oneLine("har-record warning: " + rec.status.error().message()) + "\n");

  if (file) {
    Status st = file->append(rec.text);
    if (st) st = file->commit();
    if (!st) return ctx.fail("har-record: write {}: {}", *outPath, st.error().message());
    ctx.out(*outPath + "\n");
  } else {
    rec.text += '\n';
    ctx.out(rec.text);
  }
  // Without its browser the recording was cut short: what it holds is
  // written, and the run still fails.
  if (rec.browserLost) return ctx.fail("har-record: {}", rec.status.error().message());
  return 0;
}

}  // namespace brovik
