// set-cookie, get-cookies and delete-cookies.

#include "brovik/cli.h"
#include "functions/page/cookies.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// The cookies as an indented JSON array; sameSite only when the browser
// gives one, expires as the browser's number.
std::string cookiesJson(const std::vector<CdpCookie>& cookies) {
  JsonWriter w(2);
  // The array is opened and closed even when there are no cookies, so an empty list still prints
  // as valid JSON.
  w.beginArray();
  for (const auto& k : cookies) writeCookieJson(w, k);
  w.endArray();
  std::string text = w.take();
  text += '\n';
  return text;
}

}  // namespace

int cmdSetCookie(Ctx& ctx, Args args) {
  FlagSet fs("set-cookie");
  auto conn = ctx.addConnFlags(fs);
  auto* name = fs.String("name", "", "nombre cookie (obligatorio)");
  auto* value = fs.String("value", "", "valor cookie (obligatorio)");
  auto* domain = fs.String("domain", "", "dominio cookie (obligatorio)");
  auto* path = fs.String("path", "/", "path");
  // On unless turned off: page scripts then can't read the cookie through document.cookie.
  auto* httpOnly = fs.Bool("http-only", true, "marca HttpOnly");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  // Emptiness is tested, not whether the flag was given, so an explicit empty --value is refused
  // like a missing one.
  if (name->empty() || value->empty() || domain->empty()) return ctx.fail("--name, --value y --domain obligatorios");
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  if (auto st = CdpSetCookie(c, *name, *value, *domain, *path, *httpOnly); !st) {
    return ctx.fail("set-cookie: {}", st.error().message());
  }
  return 0;
}

int cmdGetCookies(Ctx& ctx, Args args) {
  FlagSet fs("get-cookies");
  auto conn = ctx.addConnFlags(fs);
  stringList urls;
  fs.Var(&urls, "url", "URL cuyas cookies leer (repetible; sin ella, las de la pagina)");
  auto* format = fs.String("format", "json", "json|netscape");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  // Rejecting other names here lets the choice at the end treat whatever isn't json as netscape.
  if (*format != "json" && *format != "netscape") {
    return ctx.usageError("--format debe ser json o netscape (no {})", quote(*format));
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  // Without --url the list is empty, which stands for the cookies of the current page.
  auto cookies = CdpGetCookies(c, urls.items);
  if (!cookies) return ctx.fail("get-cookies: {}", cookies.error().message());
  ctx.out(*format == "json" ? cookiesJson(*cookies) : netscapeCookies(*cookies));
  return 0;
}

// Deletes either the cookies that match a name and optional filters or, with --all, those of the
// whole browser. The flags are checked before connecting, so a wrong mix never reaches the
// browser.
int cmdDeleteCookies(Ctx& ctx, Args args) {
  FlagSet fs("delete-cookies");
  auto conn = ctx.addConnFlags(fs);
  auto* name = fs.String("name", "", "nombre de las cookies a borrar (obligatorio salvo con --all)");
  auto* domain = fs.String("domain", "", "solo las de este dominio");
  auto* path = fs.String("path", "", "solo las de este path");
  auto* url = fs.String("url", "", "solo las que se enviarian a esta URL (sin --url ni --domain: la de la pagina)");
  auto* all = fs.Bool("all", false, "borrar todas las cookies del navegador");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  // A filter beside --all is an error because CdpClearCookies takes none: --all --path /a would
  // otherwise clear far more than that path.
  if (*all) {
    if (!name->empty() || !domain->empty() || !path->empty() || !url->empty()) {
      return ctx.usageError("--all no se combina con --name, --domain, --path ni --url");
    }
  } else if (name->empty()) {
    return ctx.fail("--name obligatorio");
  }
  CDPConn* c = ctx.connect(conn);
  if (!c) return 1;
  // Filters that were not given go down as empty strings; the name is known to be non-empty on
  // that branch.
  Status st = *all ? CdpClearCookies(c) : CdpDeleteCookies(c, *name, *domain, *path, *url);
  if (!st) return ctx.fail("delete-cookies: {}", st.error().message());
  return 0;
}

}  // namespace brovik
