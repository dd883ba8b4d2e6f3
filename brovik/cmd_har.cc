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
  parseFlags(fs, args);
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);

  HarAction action = [&]() -> Status {
    if (url->empty()) return {};
    if (auto st = CdpNavigate(c, *url); !st) return st;
    return CdpWaitLoad(c, secondsToDuration(*loadTimeout));
  };
  HarRecording rec = CdpHarRecord(c, action, *settleMs);
  if (!rec.status) {
    std::string line = "har-record warning: " + rec.status.error().message() + "\n";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  if (!outPath->empty()) {
    if (auto st = writeWholeFile(*outPath, rec.text, 0644); !st) dieF("har-record: write {}: {}", *outPath, st.error().message());
    out(*outPath + "\n");
    return;
  }
  rec.text += '\n';
  out(rec.text);
}

}  // namespace brovik
