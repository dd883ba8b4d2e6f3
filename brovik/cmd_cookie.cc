// set-cookie.

#include "brovik/cli.h"
#include "functions/browser/cdp_set_cookie.h"

namespace brovik {

void cmdSetCookie(Args args) {
  FlagSet fs("set-cookie");
  auto conn = addConnFlags(fs);
  auto* name = fs.String("name", "", "nombre cookie (obligatorio)");
  auto* value = fs.String("value", "", "valor cookie (obligatorio)");
  auto* domain = fs.String("domain", "", "dominio cookie (obligatorio)");
  auto* path = fs.String("path", "/", "path");
  auto* httpOnly = fs.Bool("http-only", true, "marca HttpOnly");
  parseFlags(fs, args);
  if (name->empty() || value->empty() || domain->empty()) dieF("--name, --value y --domain obligatorios");
  auto c = mustConnect(*conn.host, *conn.port);
  SessionCloser closer(c);
  if (auto st = CdpSetCookie(c, *name, *value, *domain, *path, *httpOnly); !st) {
    dieF("set-cookie: {}", st.error().message());
  }
}

}  // namespace brovik
