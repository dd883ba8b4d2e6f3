#include "brovik/cli.h"

#include <unistd.h>

#include <cstdio>

#include "functions/browser/cdp_close.h"
#include "functions/browser/cdp_connect.h"

namespace brovik {

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void dieMessage(std::string_view message) {
  std::string line = "brovik: ";
  line += message;
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  exitNow(1);
}

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

ConnFlags addConnFlags(FlagSet& fs) {
  ConnFlags f;
  f.host = fs.String("host", "localhost", "host CDP");
  f.port = fs.Int("port", 9222, "puerto CDP");
  return f;
}

void parseFlags(FlagSet& fs, Args args) {
  auto r = fs.Parse(args);
  if (r) return;
  std::fflush(stdout);
  std::fwrite(r.error().output.data(), 1, r.error().output.size(), stderr);
  exitNow(r.error().status);
}

CDPConn* mustConnect(const std::string& host, int64_t port) {
  auto c = CdpConnectHost(host, port);
  if (!c) dieF("connect {}:{}: {}", host, port, c.error().message());
  // Kept to the end of the process, which follows the handler at once.
  return c->release();
}

SessionCloser::~SessionCloser() { (void)CdpClose(c_, 0); }

}  // namespace brovik
