// har-record.

#include <cstdio>

#include "brovik/cli.h"
#include "functions/browser/cdp_har_record.h"
#include "functions/browser/cdp_navigate.h"
#include "functions/support/file.h"

namespace brovik {
void cmdHarRecord(Args args) {
  FlagSet fs("har-record");
  auto conn = addConnFlags(fs);
  auto* url = fs.String("url", "", "URL a navegar mientras se graba (vacio = graba sin navegar)");
  auto* outPath = fs.String("out", "", "archivo destino (vacio = stdout)");
  auto* settleMs = fs.Int("settle-ms", 1500, "ms a esperar tras la accion para eventos trailing");
  auto* loadTimeout = fs.Int("load-timeout", 20, "timeout en segundos para wait-load");
  auto* content = fs.Bool("content", false, "incluir el cuerpo de cada respuesta en content.text");
  auto* contentMax = fs.Int("content-max", 1048576, "bytes maximos por cuerpo incluido (mayores quedan sin texto)");
  parseFlags(fs, args);
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);

  HarAction action = [&]() -> Status {
    if (url->empty()) return {};
    if (auto st = CdpNavigate(c, *url); !st) return st;
    return CdpWaitLoad(c, secondsToDuration(*loadTimeout));
  };
  HarRecording rec = CdpHarRecord(c, action, *settleMs, HarBodies{*content, *contentMax});
  if (!rec.status && !rec.browserLost) {
    std::string line = "har-record warning: " + rec.status.error().message() + "\n";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  if (!outPath->empty()) {
    if (auto st = writeWholeFile(*outPath, rec.text, 0644); !st) dieF("har-record: write {}: {}", *outPath, st.error().message());
    out(*outPath + "\n");
  } else {
    rec.text += '\n';
    out(rec.text);
  }
  // Without its browser the recording was cut short: what it holds is
  // written, and the run still fails.
  if (rec.browserLost) dieF("har-record: {}", rec.status.error().message());
}

}  // namespace brovik
