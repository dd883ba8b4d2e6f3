// Network.setCookie, getCookies, deleteCookies and clearBrowserCookies.

#include "functions/page/cookies.h"

#include <cctype>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "functions/page/cookies_js.h"
#include "functions/page/evaluate.h"
#include "functions/support/quote.h"

namespace brovik {

// Fills a cookie from one object of the browser's reply. Members it doesn't know are skipped and
// missing ones keep their defaults, but a known member of the wrong type fails the whole cookie.
Result<CdpCookie> decodeCookie(const JsonValue& v) {
  if (!v.isObject()) return fail("cookie que no es un objeto");
  CdpCookie k;
  for (const auto& m : v.asObject()) {
    const JsonValue& x = m.value;
    // Both helpers leave the field alone and return false when the JSON type doesn't fit, which
    // the check at the end of the loop turns into an error naming the member.
    auto text = [&](std::string& out) {
      if (!x.isString()) return false;
      out = x.asString();
      return true;
    };
    auto flag = [&](bool& out) {
      if (!x.isBool()) return false;
      out = x.asBool();
      return true;
    };
    bool ok = true;
    if (m.key == "name") ok = text(k.name);
    else if (m.key == "value") ok = text(k.value);
    else if (m.key == "domain") ok = text(k.domain);
    else if (m.key == "path") ok = text(k.path);
    else if (m.key == "sameSite") ok = text(k.sameSite);
    else if (m.key == "httpOnly") ok = flag(k.httpOnly);
    else if (m.key == "secure") ok = flag(k.secure);
    else if (m.key == "session") ok = flag(k.session);
    else if (m.key == "expires") {
      ok = x.isNumber();
      k.expires = x.asNumber();
    }
    if (!ok) return fail(fmt::format("miembro {} de tipo inesperado", m.key));
  }
  return k;
}

Status CdpSetCookie(CDPConn* c, std::string_view name, std::string_view value, std::string_view domain,
                    std::string_view path, bool httpOnly) {
  // An empty path is sent as "/". No expiry is sent, so the browser stores a session cookie.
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
    // Reached only when the reply holds an explicit false; a reply without the member counts as
    // success.
    return fail(fmt::format("cdp set cookie: el navegador no guardo la cookie {}", quote(name)));
  }
  return {};
}

// With no URLs the command goes out without parameters, and the browser then answers for the page
// the session is on. An empty cookie array is a valid result, a missing one an error.
Result<std::vector<CdpCookie>> CdpGetCookies(CDPConn* c, const std::vector<std::string>& urls) {
  if (!c) return fail("cdp get cookies: conexion nula");
  JsonValue params = JsonValue::object();
  if (!urls.empty()) {
    JsonArray list;
    for (const auto& u : urls) list.push_back(JsonValue::string(u));
    params.mutableObject().push_back({"urls", JsonValue::array(std::move(list))});
  }
  auto reply = c->sendCDP("Network.getCookies", urls.empty() ? nullptr : &params);
  if (!reply) return fail("cdp get cookies: ", reply.error());
  const JsonValue* list = reply->root.find("cookies");
  if (!list || !list->isArray()) return fail("cdp get cookies: campo cookies ausente en respuesta");
  std::vector<CdpCookie> out;
  out.reserve(list->asArray().size());
  for (const JsonValue& v : list->asArray()) {
    auto k = decodeCookie(v);
    // One cookie that can't be decoded fails the call, so a caller never takes a partial list for
    // the full one.
    if (!k) return fail("cdp get cookies: ", k.error());
    out.push_back(std::move(*k));
  }
  return out;
}

namespace {

// A cookie's domain without the leading dot of a domain cookie, in lower
// case: "hn.test" for both ".hn.test" and "HN.test".
std::string bareDomain(std::string_view domain) {
  // Removes a single dot, which is all that sets a domain cookie apart.
  if (domain.starts_with('.')) domain.remove_prefix(1);
  std::string out(domain);
  // The cast to unsigned char is needed because tolower() is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Every cookie of the browser.
Result<std::vector<CdpCookie>> allCookies(CDPConn* c) {
  // Storage.getCookies isn't tied to the page's URLs as Network.getCookies is, so a domain can be
  // searched while another site is open. Errors carry no prefix here because the caller adds it.
  auto reply = c->sendCDP("Storage.getCookies");
  if (!reply) return std::unexpected(reply.error());
  const JsonValue* list = reply->root.find("cookies");
  if (!list || !list->isArray()) return fail("campo cookies ausente en respuesta");
  std::vector<CdpCookie> out;
  for (const JsonValue& v : list->asArray()) {
    auto k = decodeCookie(v);
    if (!k) return std::unexpected(k.error());
    out.push_back(std::move(*k));
  }
  return out;
}

}  // namespace

Status CdpDeleteCookieExactly(CDPConn* c, const CdpCookie& k) {
  JsonValue params = JsonValue::object({
      {"name", JsonValue::string(k.name)},
      {"domain", JsonValue::string(k.domain)},
      {"path", JsonValue::string(k.path.empty() ? std::string_view("/") : std::string_view(k.path))},
  });
  if (auto r = c->sendCDP("Network.deleteCookies", &params); !r) return std::unexpected(r.error());
  return {};
}

Status CdpDeleteCookies(CDPConn* c, std::string_view name, std::string_view domain, std::string_view path,
                        std::string_view url) {
  if (!c) return fail("cdp delete cookies: conexion nula");
  std::string pageURL;
  if (url.empty() && domain.empty()) {
    auto here = CdpEvaluate(c, kPageURL);
    if (!here) return fail("cdp delete cookies: leer la URL de la pagina: ", here.error());
    pageURL = here->str();
    url = pageURL;
  }
  // The browser's own deletion takes a domain as written and, for a URL,
  // only the cookies of its exact host: a domain cookie the URL is sent
  // would stay. So the cookies are chosen here, then deleted one by one by
  // their exact domain and path.
  auto found = url.empty() ? allCookies(c) : CdpGetCookies(c, {std::string(url)});
  if (!found) return fail("cdp delete cookies: ", found.error());
  const std::string wantDomain = bareDomain(domain);
  int64_t deleted = 0;
  for (const CdpCookie& k : *found) {
    if (k.name != name) continue;
    if (!domain.empty() && bareDomain(k.domain) != wantDomain) continue;
    if (!path.empty() && k.path != path) continue;
    if (auto r = CdpDeleteCookieExactly(c, k); !r) return fail("cdp delete cookies: ", r.error());
    deleted++;
  }
  if (deleted == 0) {
    std::string where = url.empty() ? fmt::format("el dominio {}", domain) : std::string(url);
    if (!url.empty() && !domain.empty()) where += fmt::format(" en el dominio {}", domain);
    if (!path.empty()) where += fmt::format(" con path {}", path);
    return fail(fmt::format("no hay cookie {} para {}", quote(name), where));
  }
  return {};
}

Status CdpSetCookies(CDPConn* c, const std::vector<CdpCookie>& cookies) {
  if (!c) return fail("cdp set cookies: conexion nula");
  if (cookies.empty()) return {};
  std::vector<std::string> urls;  // alive while the parameters point into them
  // At most one URL is added per cookie, so the vector never reallocates. Growing it would move
  // the strings and break the parameters that already point into them.
  urls.reserve(cookies.size());
  JsonArray list;
  for (const CdpCookie& k : cookies) {
    JsonObject m{
        {"name", JsonValue::string(k.name)},
        {"value", JsonValue::string(k.value)},
        {"path", JsonValue::string(k.path.empty() ? std::string_view("/") : std::string_view(k.path))},
        {"secure", JsonValue::boolean(k.secure)},
        {"httpOnly", JsonValue::boolean(k.httpOnly)},
    };
    if (k.domain.starts_with('.')) {
      m.push_back({"domain", JsonValue::string(k.domain)});
    } else {
      // Named by a URL of its host, the cookie stays a host-only one.
      urls.push_back(fmt::format("{}://{}{}", k.secure ? "https" : "http", k.domain, k.path.empty() ? "/" : k.path));
      m.push_back({"url", JsonValue::string(urls.back())});
    }
    // Left out when not known, so that the browser applies its default.
    if (!k.sameSite.empty()) m.push_back({"sameSite", JsonValue::string(k.sameSite)});
    // Without this member the browser makes a session cookie, which is what a cookie marked
    // session, or one with no positive expiry, has to become.
    if (!k.session && k.expires > 0) m.push_back({"expires", JsonValue::number(k.expires)});
    list.push_back(JsonValue::object(std::move(m)));
  }
  JsonValue params = JsonValue::object({{"cookies", JsonValue::array(std::move(list))}});
  if (auto r = c->sendCDP("Network.setCookies", &params); !r) return fail("cdp set cookies: ", r.error());
  return {};
}

// Writes one object at the writer's current position, so the caller must be where a value is
// allowed. The session flag isn't written, and sameSite only when it is set.
void writeCookieJson(JsonWriter& w, const CdpCookie& k) {
  w.beginObject();
  w.key("name");
  w.string(k.name);
  w.key("value");
  w.string(k.value);
  w.key("domain");
  w.string(k.domain);
  w.key("path");
  w.string(k.path);
  w.key("expires");
  (void)w.number(k.expires);  // a decoded JSON number is finite
  w.key("httpOnly");
  w.boolean(k.httpOnly);
  w.key("secure");
  w.boolean(k.secure);
  if (!k.sameSite.empty()) {
    w.key("sameSite");
    w.string(k.sameSite);
  }
  w.endObject();
}

Status CdpClearCookies(CDPConn* c) {
  if (!c) return fail("cdp clear cookies: conexion nula");
  if (auto r = c->sendCDP("Network.clearBrowserCookies"); !r) return fail("cdp clear cookies: ", r.error());
  return {};
}

// One line per cookie with seven fields separated by tabs: domain, whether subdomains are
// included, path, secure, expiry, name and value. HttpOnly has no field of its own and is marked
// by a prefix to the domain.
std::string netscapeCookies(const std::vector<CdpCookie>& cookies) {
  std::string out = "# Netscape HTTP Cookie File\n";
  for (const CdpCookie& k : cookies) {
    // 0 stands for a session cookie in this format.
    int64_t expiry = 0;
    if (!k.session && k.expires > 0) {
      // The format takes whole seconds, so 1700000000.9 becomes 1700000000. The limit sits just
      // below 2^63, beyond which the cast would be undefined.
      expiry = k.expires >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(std::floor(k.expires));
    }
    out += fmt::format("{}{}\t{}\t{}\t{}\t{}\t{}\t{}\n", k.httpOnly ? "#HttpOnly_" : "", k.domain,
                       k.domain.starts_with('.') ? "TRUE" : "FALSE", k.path, k.secure ? "TRUE" : "FALSE", expiry,
                       k.name, k.value);
  }
  return out;
}

}  // namespace brovik
