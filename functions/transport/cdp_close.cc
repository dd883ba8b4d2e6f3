// Ending a session: the connection shut down, and a browser process
// killed when one is named.

#include "functions/transport/cdp_close.h"

#include <signal.h>

#include <cerrno>

#include <fmt/format.h>

namespace brovik {

Status CdpClose(CDPConn* c, int pid) {
  Status first;
  if (c && !c->closed()) {
    if (auto st = c->closeConn(); !st) first = fail("cdp close: cerrar websocket: ", st.error());
  }
  if (pid > 0) {
    // A process id needs no handle here, so there is no "find" step that
    // could fail; the signal itself can.
    if (::kill(pid, SIGKILL) != 0) {
      if (first) return fail(fmt::format("cdp close: matar proceso {}: ", pid), errnoError(errno));
    }
  }
  return first;
}

}  // namespace brovik
