// Ending a session, and optionally a browser process.
#pragma once

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// Closes the session's connection once (c may be null) and, when pid > 0,
// sends that process SIGKILL. Returns the first error.
Status CdpClose(CDPConn* c, int pid);

}  // namespace brovik
