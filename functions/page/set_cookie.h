// Setting a cookie in the browser's cookie store.
#pragma once

#include <string_view>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// Sets one cookie with Network.setCookie, sending exactly name, value,
// domain, path ("/" when empty) and httpOnly. c must be an open session.
// The session's error comes back unchanged; an answer that reports the
// cookie as not stored fails with "cdp set cookie: el navegador no guardo
// la cookie <name quoted>".
Status CdpSetCookie(CDPConn* c, std::string_view name, std::string_view value, std::string_view domain,
                    std::string_view path, bool httpOnly);

}  // namespace brovik
