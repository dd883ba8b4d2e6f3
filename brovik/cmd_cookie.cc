// set-cookie.

#include "brovik/cli.h"
#include "functions/browser/cdp_set_cookie.h"

namespace brovik {

int cmdSetCookie(Ctx& ctx, Args args) {
  FlagSet fs("set-cookie");
  auto conn = ctx.addConnFlags(fs);
  auto* name = fs.String("name", "", "nombre cookie (obligatorio)");
  auto* value = fs.String("value", "", "valor cookie (obligatorio)");
  auto* domain = fs.String("domain", "", "dominio cookie (obligatorio)");
  auto* path = fs.String("path", "/", "path");
  auto* httpOnly = fs.Bool("http-only", true, "marca HttpOnly");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (name->empty() || value->empty() || domain->empty()) return ctx.fail("--name, --value y --domain obligatorios");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto st = CdpSetCookie(c, *name, *value, *domain, *path, *httpOnly); !st) {
    return ctx.fail("set-cookie: {}", st.error().message());
  }
  return 0;
}

}  // namespace brovik
