// har-record.

#include "brovik/cli.h"

namespace brovik {

void cmdHarRecord(Args args) {
  FlagSet fs("har-record");
  auto conn = addConnFlags(fs);
  auto* url = fs.String("url", "", "URL a navegar mientras se graba (vacio = graba sin navegar)");
  auto* outPath = fs.String("out", "", "archivo destino (vacio = stdout)");
  auto* settleMs = fs.Int("settle-ms", 1500, "ms a esperar tras la accion para eventos trailing");
  auto* loadTimeout = fs.Int("load-timeout", 20, "timeout en segundos para wait-load");
  parseFlags(fs, args);
  (void)conn, (void)url, (void)outPath, (void)settleMs, (void)loadTimeout;
  dieF("har-record: no implementado todavia");
}

}  // namespace brovik
