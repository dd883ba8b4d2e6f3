// The browser's cookies: setting, reading and deleting them, and writing
// them in the cookies.txt form that curl and wget read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_writer.h"

namespace brovik {

// Sets one cookie with Network.setCookie, sending exactly name, value,
// domain, path ("/" when empty) and httpOnly. c must be an open session.
// The session's error comes back unchanged; an answer that reports the
// cookie as not stored fails with "cdp set cookie: el navegador no guardo
// la cookie <name quoted>".
Status CdpSetCookie(CDPConn* c, std::string_view name, std::string_view value, std::string_view domain,
                    std::string_view path, bool httpOnly);

// One cookie as Network.getCookies describes it.
struct CdpCookie {
  std::string name;
  std::string value;
  std::string domain;  // ".example.com" for a domain cookie, "example.com" for a host-only one
  std::string path;
  double expires = -1;  // seconds since the epoch; -1 for a session cookie
  bool httpOnly = false;
  bool secure = false;
  bool session = false;
  std::string sameSite;  // "Strict", "Lax", "None"; empty when the browser gives none
};

// The cookies the page sees (Network.getCookies), or those of the given
// URLs when there are any, in the browser's order. Members of an unexpected
// kind are an error; unknown members are ignored.
Result<std::vector<CdpCookie>> CdpGetCookies(CDPConn* c, const std::vector<std::string>& urls);

// Deletes the cookies named `name` that match the other non-empty fields:
// those that would be sent to url (the domain cookies its host falls under
// included), those whose domain is `domain` with or without a leading
// dot, those whose path is `path`. With neither url nor domain, the page's
// own URL is used, so that the cookies the page sees by that name go.
// When there is none it fails with "no hay cookie <name quoted> para
// <url>" (or "para el dominio <domain>"; then " con path <path>").
Status CdpDeleteCookies(CDPConn* c, std::string_view name, std::string_view domain, std::string_view path,
                        std::string_view url);

// Deletes the one cookie of that name, domain (exactly as written: with
// its leading dot for a domain cookie, without for a host-only one) and
// path ("/" when empty). Nothing there is no error.
Status CdpDeleteCookieExactly(CDPConn* c, const CdpCookie& cookie);

// Sets the cookies as they were read (Network.setCookies): a host-only
// cookie (domain without a leading dot) for its host alone, a session
// cookie (expires -1) without an expiry.
Status CdpSetCookies(CDPConn* c, const std::vector<CdpCookie>& cookies);

// Deletes every cookie of the browser (Network.clearBrowserCookies).
Status CdpClearCookies(CDPConn* c);

// One cookie as a JSON object: name, value, domain, path, expires,
// httpOnly, secure, and sameSite when the browser gives one.
void writeCookieJson(JsonWriter& w, const CdpCookie& k);

// A cookie object as Network.getCookies (or writeCookieJson) writes it;
// a member of an unexpected kind is an error, unknown members are ignored.
Result<CdpCookie> decodeCookie(const JsonValue& v);

// The Netscape cookies.txt text: the "# Netscape HTTP Cookie File" line,
// then one line per cookie of seven tab-separated fields (domain, TRUE when
// it applies to subdomains too, path, TRUE when secure, expiry in whole
// seconds with 0 for a session cookie, name, value), the domain of an
// HttpOnly cookie written after "#HttpOnly_".
std::string netscapeCookies(const std::vector<CdpCookie>& cookies);

}  // namespace brovik
