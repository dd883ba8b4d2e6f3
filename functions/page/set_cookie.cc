#include "functions/page/set_cookie.h"

#include <fmt/format.h>

#include "functions/support/quote.h"

namespace brovik {

Status CdpSetCookie(CDPConn* c, std::string_view name, std::string_view value, std::string_view domain,
                    std::string_view path, bool httpOnly) {
  JsonValue params = JsonValue::object({
      {"name", JsonValue::string(name)},
      {"value", JsonValue::string(value)},
      {"domain", JsonValue::string(domain)},
      {"path", JsonValue::string(path.empty() ? std::string_view("/") : path)},
      {"httpOnly", JsonValue::boolean(httpOnly)},
  });
  auto reply = c->sendCDP("Network.setCookie", &params);
  if (!reply) return std::unexpected(reply.error());
  // A browser that accepted the command but did not store the cookie says
  // so with "success": false.
  if (const JsonValue* ok = reply->root.find("success"); ok && ok->isBool() && !ok->asBool()) {
    return fail(fmt::format("cdp set cookie: el navegador no guardo la cookie {}", quote(name)));
  }
  return {};
}

}  // namespace brovik
