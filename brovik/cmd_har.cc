// har-record.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "brovik/cli.h"
#include "functions/browser/cdp_har_record.h"
#include "functions/browser/cdp_navigate.h"

namespace brovik {
namespace {

// Writes the whole text to path, creating the file with mode 0644 (less
// the process's umask) or truncating it.
Status writeWholeFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errnoError("open " + path, errno));
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(errnoError("write " + path, err));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(errnoError("close " + path, errno));
  return {};
}

}  // namespace

void cmdHarRecord(Args args) {
  FlagSet fs("har-record");
  auto conn = addConnFlags(fs);
  auto* url = fs.String("url", "", "URL a navegar mientras se graba (vacio = graba sin navegar)");
  auto* outPath = fs.String("out", "", "archivo destino (vacio = stdout)");
  auto* settleMs = fs.Int("settle-ms", 1500, "ms a esperar tras la accion para eventos trailing");
  auto* loadTimeout = fs.Int("load-timeout", 20, "timeout en segundos para wait-load");
  parseFlags(fs, args);
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c.get());

  HarAction action = [&]() -> Status {
    if (url->empty()) return {};
    if (auto st = CdpNavigate(c.get(), *url); !st) return st;
    return CdpWaitLoad(c.get(), secondsToDuration(*loadTimeout));
  };
  HarRecording rec = CdpHarRecord(c.get(), action, *settleMs);
  if (!rec.status) {
    std::string line = "har-record warning: " + rec.status.error().message() + "\n";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  if (!outPath->empty()) {
    if (auto st = writeWholeFile(*outPath, rec.text); !st) dieF("har-record: write {}: {}", *outPath, st.error().message());
    out(*outPath + "\n");
    return;
  }
  rec.text += '\n';
  out(rec.text);
}

}  // namespace brovik
