// Reading a page's session (cookies and storage) into a document and
// putting it back.

#include "functions/page/state.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/page/navigate.h"
#include "functions/page/state_js.h"
#include "functions/page/world.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"
#include "functions/support/url.h"

namespace brovik {
namespace {

// How long taking the page to the origin may last, and writing its
// storage once there.
constexpr std::chrono::seconds kOpenOriginTimeout{30};

// Absent and null both give an empty list. An item may take either of two shapes: the [name,
// value] pair that kReadState returns, or the {"name", "value"} object that writePairs puts in the
// document. Order and repeated names are kept.
Result<std::vector<StorageItem>> readPairs(const JsonValue* list, std::string_view what) {
  std::vector<StorageItem> items;
  if (!list || list->isNull()) return items;
  if (!list->isArray()) return fail(fmt::format("{}: no es una lista", what));
  size_t i = 0;
  for (const JsonValue& v : list->asArray()) {
    const JsonValue* name = nullptr;
    const JsonValue* value = nullptr;
    // The size is checked before elements 0 and 1 are touched.
    if (v.isArray() && v.asArray().size() == 2) {
      name = &v.asArray()[0];
      value = &v.asArray()[1];
    } else {
      name = v.find("name");
      value = v.find("value");
    }
    if (!name || !value || !name->isString() || !value->isString()) {
      // i goes up only after an item is accepted, so here it is the position of the refused one: a
      // bad first item reads "localStorage[0]: ...".
      return fail(fmt::format("{}[{}]: se espera un nombre y un valor de texto", what, i));
    }
    items.push_back({std::string(name->asString()), std::string(value->asString())});
    i++;
  }
  return items;
}

// Writes the object shape; readPairs must keep accepting it, or parseState could not read what
// stateJson wrote.
void writePairs(JsonWriter& w, std::string_view key, const std::vector<StorageItem>& items) {
  w.key(key);
  w.beginArray();
  for (const StorageItem& it : items) {
    w.beginObject();
    w.key("name");
    w.string(it.name);
    w.key("value");
    w.string(it.value);
    w.endObject();
  }
  w.endArray();
}

// The pair shape that kWriteStorage destructures: an item named "step" with value "2" becomes
// ["step", "2"].
JsonValue pairsArg(const std::vector<StorageItem>& items) {
  JsonArray list;
  for (const StorageItem& it : items) {
    list.push_back(JsonValue::array({JsonValue::string(it.name), JsonValue::string(it.value)}));
  }
  return JsonValue::array(std::move(list));
}

// Takes the page to origin + "/" and answers that request itself with an
// empty HTML document.
Status openEmptyAt(CDPConn* c, const std::string& origin) {
  const std::string url = origin + "/";
  struct Paused {
    std::mutex mu;
    std::condition_variable cv;
    std::string requestId;
  };
  // Shared ownership: the handler holds its own reference, so the state outlives this function if
  // an event is still being delivered as it returns.
  auto paused = std::make_shared<Paused>();
  // Subscribed before Fetch.enable, so that a pause cannot arrive with nobody listening.
  auto cancel = c->OnEvent("Fetch.requestPaused", [paused](std::string_view, const JsonValue* p) {
    std::lock_guard lk(paused->mu);
    // The first pause wins; a later one must not replace the id that is about to be answered.
    if (paused->requestId.empty()) paused->requestId = jsonStr(p, "requestId");
    paused->cv.notify_all();
  });
  // Unsubscribes on every way out, the early return after Fetch.enable included.
  struct Cancel {
    std::function<void()> f;
    ~Cancel() { f(); }
  } cancelOnExit{cancel};

  JsonValue pattern = JsonValue::object({
      {"patterns", JsonValue::array({JsonValue::object({
                       {"urlPattern", JsonValue::string(url)},
                       {"requestStage", JsonValue::string("Request")},
                   })})},
  });
  // Interception has to be on before the navigation starts, or the request could reach the site.
  // The pattern holds just this address, at the stage before anything is sent.
  if (auto r = c->sendCDP("Fetch.enable", &pattern); !r) return std::unexpected(r.error());
  // The navigation's answer comes only once the request is answered.
  auto navigation = std::async(std::launch::async, [c, &url] { return CdpNavigate(c, url, kOpenOriginTimeout); });
  const auto deadline = Clock::now() + kOpenOriginTimeout;
  std::string requestId;
  {
    std::unique_lock lk(paused->mu);
    // Four things end the wait: the request is paused, time runs out, the connection drops, or the
    // navigation finishes by itself, for example by failing before it makes a request.
    while (paused->requestId.empty() && Clock::now() < deadline && !c->connectionLost() &&
           navigation.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // Only the event handler notifies cv, so the short slice is what lets the loop notice a lost
      // connection or a finished navigation. Waiting also releases the mutex, which the handler
      // needs to store the id.
      paused->cv.wait_for(lk, std::chrono::milliseconds(50));
    }
    requestId = paused->requestId;
  }
  Status answered;
  if (!requestId.empty()) {
    JsonValue params = JsonValue::object({
        {"requestId", JsonValue::string(requestId)},
        {"responseCode", JsonValue::number(200)},
        {"responseHeaders", JsonValue::array({JsonValue::object({
                                {"name", JsonValue::string("Content-Type")},
                                {"value", JsonValue::string("text/html; charset=utf-8")},
                            })})},
        {"body", JsonValue::string("")},
    });
    // The error is kept rather than returned here, because the navigation thread must still be
    // collected and Fetch turned off.
    if (auto r = c->sendCDP("Fetch.fulfillRequest", &params, deadline); !r) answered = std::unexpected(r.error());
  }
  // Interception stays on until the navigation has ended.
  Status navigated = navigation.get();
  (void)c->sendCDP("Fetch.disable");
  // A failed answer is reported first, since it may be what made the navigation fail too.
  if (!answered) return answered;
  if (!navigated) return navigated;
  // The navigation succeeded without a paused request, so the page did not get the empty document
  // from here, and that counts as a failure.
  if (requestId.empty()) return fail(fmt::format("el navegador no pidio {}", quote(url)));
  return {};
}

// Whether text is an origin as a web page has one: "http://" or
// "https://", a host (a name, an IPv4 address, an IPv6 one in brackets)
// and maybe a port; nothing else, so that no other scheme (javascript:,
// file:, data:) and no path ever reaches the address bar.
bool webOrigin(std::string_view text) {
  auto u = parseURL(text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->hasAuthority || u->hasUserinfo || u->host.empty() ||
      !u->path.empty() || u->hasQuery || u->hasFragment) {
    return false;
  }
  // A name or an address as written, nothing percent-encoded.
  for (char ch : u->host) {
    bool ok = u->hostIsIPLiteral ? std::isxdigit(static_cast<unsigned char>(ch)) || ch == ':' || ch == '.'
                                 : std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_';
    if (!ok) return false;
  }
  if (!u->hasPort) return true;
  return !u->port.empty() && u->port.size() <= 5 && std::stoi(std::string(u->port)) <= 65535;
}

// The address getCookies is asked for to see the cookie of that name,
// domain and path, if the browser holds one.
std::string cookieURL(const CdpCookie& k) {
  std::string_view host = k.domain;
  if (host.starts_with('.')) host.remove_prefix(1);
  return fmt::format("{}://{}{}", k.secure ? "https" : "http", host, k.path.empty() ? "/" : k.path);
}

bool sameCookie(const CdpCookie& a, const CdpCookie& b) {
  auto path = [](const CdpCookie& k) { return k.path.empty() ? std::string_view("/") : std::string_view(k.path); };
  return a.name == b.name && a.domain == b.domain && path(a) == path(b);
}

// The cookies a load would replace, to be put back when it fails.
struct CookieUndo {
  CDPConn* c;
  const std::vector<CdpCookie>& written;
  std::vector<CdpCookie> before;

  static Result<CookieUndo> read(CDPConn* c, const std::vector<CdpCookie>& cookies) {
    CookieUndo u{c, cookies, {}};
    if (cookies.empty()) return u;
    std::vector<std::string> urls;
    for (const CdpCookie& k : cookies) {
      std::string url = cookieURL(k);
      if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
    }
    auto seen = CdpGetCookies(c, urls);
    if (!seen) return std::unexpected(seen.error());
    for (CdpCookie& k : *seen) {
      bool replaced = std::any_of(cookies.begin(), cookies.end(), [&](const CdpCookie& w) { return sameCookie(w, k); });
      bool listed = std::any_of(u.before.begin(), u.before.end(), [&](const CdpCookie& b) { return sameCookie(b, k); });
      if (replaced && !listed) u.before.push_back(std::move(k));
    }
    return u;
  }

  // Deletes what was written and sets what was there before; the cause of
  // the failure gets what could not be taken back.
  Error undo(Error cause) const {
    Status st;
    for (const CdpCookie& k : written) {
      if (st) st = CdpDeleteCookieExactly(c, k);
    }
    if (st) st = CdpSetCookies(c, before);
    if (!st) return Error(fmt::format("{}; y no se pudieron quitar las cookies cargadas: {}", cause.message(), st.error().message()));
    return cause;
  }
};

}  // namespace

Result<PageState> CdpReadState(CDPConn* c) {
  if (!c) return fail("cdp state: conexion nula");
  PageWorld world(c);
  // One call returns the address and both storages, so they describe the same document.
  auto text = world.call(kReadState, {});
  if (!text) return fail("cdp state: ", text.error());
  auto doc = parseJson(text->str());
  if (!doc) return fail("cdp state: respuesta de la pagina: ", doc.error());
  PageState s;
  s.origin = jsonStr(&doc->root, "origin");
  s.url = jsonStr(&doc->root, "url");
  // location.origin gives the text "null" for an opaque origin. kReadState turns a forbidden
  // storage into an empty list, so without this check such a page would pass for one with an empty
  // session.
  if (s.origin.empty() || s.origin == "null") {
    return fail(fmt::format("cdp state: la pagina {} no tiene origen propio", quote(s.url)));
  }
  auto local = readPairs(doc->root.find("local"), "localStorage");
  if (!local) return fail("cdp state: ", local.error());
  auto session = readPairs(doc->root.find("session"), "sessionStorage");
  if (!session) return fail("cdp state: ", session.error());
  s.local = std::move(*local);
  s.session = std::move(*session);
  // kReadState leaves cookies out, and a page script could not see HttpOnly ones; they are asked
  // for through the connection.
  auto cookies = CdpGetCookies(c, {});
  if (!cookies) return fail("cdp state: ", cookies.error());
  s.cookies = std::move(*cookies);
  return s;
}

std::string stateJson(const PageState& state) {
  JsonWriter w(2);
  w.beginObject();
  w.key("origin");
  w.string(state.origin);
  w.key("url");
  w.string(state.url);
  w.key("cookies");
  w.beginArray();
  for (const CdpCookie& k : state.cookies) writeCookieJson(w, k);
  w.endArray();
  // The document's keys are the long names, unlike the "local" and "session" of kReadState's
  // answer; parseState looks for these.
  writePairs(w, "localStorage", state.local);
  writePairs(w, "sessionStorage", state.session);
  w.endObject();
  std::string text = w.take();
  text += '\n';
  return text;
}

Result<PageState> parseState(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return std::unexpected(doc.error());
  const JsonValue& root = doc->root;
  if (!root.isObject()) return fail("se espera un objeto JSON");
  PageState s;
  s.origin = jsonStr(&root, "origin");
  if (s.origin.empty() || s.origin == "null") return fail("falta el origen (\"origin\")");
  if (!webOrigin(s.origin)) return fail(fmt::format("origen {} no admitido (solo http:// o https:// y un host)", quote(s.origin)));
  s.url = jsonStr(&root, "url");
  if (const JsonValue* cookies = root.find("cookies"); cookies && !cookies->isNull()) {
    if (!cookies->isArray()) return fail("cookies: no es una lista");
    size_t i = 0;
    for (const JsonValue& v : cookies->asArray()) {
      auto k = decodeCookie(v);
      if (!k) return fail(fmt::format("cookies[{}]: ", i), k.error());
      if (k->name.empty() || k->domain.empty()) return fail(fmt::format("cookies[{}]: falta name o domain", i));
      s.cookies.push_back(std::move(*k));
      i++;
    }
  }
  auto local = readPairs(root.find("localStorage"), "localStorage");
  if (!local) return std::unexpected(local.error());
  auto session = readPairs(root.find("sessionStorage"), "sessionStorage");
  if (!session) return std::unexpected(session.error());
  s.local = std::move(*local);
  s.session = std::move(*session);
  return s;
}

Result<RestoredCounts> CdpRestoreState(CDPConn* c, const PageState& state) {
  if (!c) return fail("cdp state: conexion nula");
  if (!webOrigin(state.origin)) return fail(fmt::format("cdp state: origen {} no admitido", quote(state.origin)));
  auto undo = CookieUndo::read(c, state.cookies);
  if (!undo) return fail("cdp state: leer las cookies: ", undo.error());
  // From here on, a failure takes back the cookies written.
  auto failed = [&](Error e) -> Result<RestoredCounts> { return std::unexpected(undo->undo(Error::wrap("cdp state: ", std::move(e)))); };
  if (auto st = CdpSetCookies(c, state.cookies); !st) return failed(st.error());
  RestoredCounts n{state.cookies.size(), state.local.size(), state.session.size()};
  if (state.local.empty() && state.session.empty()) return n;

  const JsonArray args{JsonValue::string(state.origin), pairsArg(state.local), pairsArg(state.session)};
  auto here = CdpEvaluate(c, kPageOrigin);
  if (!here) return failed(here.error());
  if (*here != state.origin) {
    if (auto st = openEmptyAt(c, state.origin); !st) {
      return failed(Error::wrap(fmt::format("abrir {}: ", quote(state.origin)), st.error()));
    }
  }
  // The new document may take a moment to be the one scripts run in.
  const auto deadline = Clock::now() + kOpenOriginTimeout;
  PageWorld world(c);
  for (;;) {
    auto written = world.call(kWriteStorage, args, deadline);
    if (!written) return failed(Error::wrap("guardar el almacenamiento: ", written.error()));
    if (*written == "ok") return n;
    // The page's own undo left its storage as it was.
    if (written->str().starts_with('x')) {
      return failed(Error(fmt::format("guardar el almacenamiento: {}", written->str().substr(1))));
    }
    if (Clock::now() >= deadline) {
      return failed(Error(fmt::format("la pagina sigue en {}, no en {}", quote(written->str().substr(1)),
                                      quote(state.origin))));
    }
    c->waitEvents(Clock::now() + kPollInterval);
  }
}

}  // namespace brovik
