// The page settings: reading them from the flags' texts, the device table
// and the Emulation and Network commands that put them in force.

#include "functions/page/emulation.h"

#include <algorithm>
#include <cctype>
#include <span>

#include <fmt/format.h>

#include "functions/page/evaluate.h"
#include "functions/support/crypto.h"
#include "functions/support/decimal.h"
#include "functions/support/file.h"
#include "functions/support/glob.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// A few common phones and tablets (sizes in CSS pixels, upright), as the
// usual automation libraries describe them; made at the first use, not
// at every start.
std::span<const Device> devices() {
  static const Device kDevices[] = {
      {"iPhone SE", {320, 568, 2}, true, true,
       "Mozilla/5.0 (iPhone; CPU iPhone OS 10_3_1 like Mac OS X) AppleWebKit/603.1.30 (KHTML, like Gecko) "
       "Version/10.0 Mobile/14E304 Safari/602.1"},
      {"iPhone 13", {390, 844, 3}, true, true,
       "Mozilla/5.0 (iPhone; CPU iPhone OS 15_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/15.4 Mobile/15E148 Safari/604.1"},
      {"iPhone 13 Pro Max", {428, 926, 3}, true, true,
       "Mozilla/5.0 (iPhone; CPU iPhone OS 15_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/15.4 Mobile/15E148 Safari/604.1"},
      {"Pixel 5", {393, 851, 3}, true, true,
       "Mozilla/5.0 (Linux; Android 11; Pixel 5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/99.0.4812.0 Mobile "
       "Safari/537.36"},
      {"Galaxy S9+", {320, 658, 4.5}, true, true,
       "Mozilla/5.0 (Linux; Android 8.0.0; SM-G965U Build/R16NW) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/63.0.3239.111 Mobile Safari/537.36"},
      {"iPad Mini", {768, 1024, 2}, true, true,
       "Mozilla/5.0 (iPad; CPU OS 11_0 like Mac OS X) AppleWebKit/604.1.34 (KHTML, like Gecko) Version/11.0 "
       "Mobile/15A5341f Safari/604.1"},
      {"iPad Pro 11", {834, 1194, 2}, true, true,
       "Mozilla/5.0 (iPad; CPU OS 12_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.4 "
       "Mobile/15E148 Safari/604.1"},
      {"Galaxy Tab S4", {712, 1138, 2.25}, true, true,
       "Mozilla/5.0 (Linux; Android 8.1.0; SM-T837A) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.80 "
       "Safari/537.36"},
  };
  return kDevices;
}

// The leading space is part of the suffix: findDevice() strips it together with the word and adds
// it back to the name of the turned device.
constexpr std::string_view kLandscape = " landscape";

// The browser refuses larger windows.
constexpr int64_t kMaxSide = 10000000;

// The sizes are compared first, so std::equal cannot run past the end of b. The casts matter
// because std::tolower is undefined for negative char values.
bool sameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Tabs and line breaks count as control characters. The cast keeps UTF-8 bytes from 0x80 up out of
// the first test, which a signed char would pass as negative.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Line breaks are left in place, so a header value that ends in one still reaches hasControl() and
// is refused. The result views the caller's text.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each piece between commas.
std::vector<std::string_view> splitCommas(std::string_view s) {
  // There is at least one piece, and empty ones are kept: "1,,2" gives "1", "" and "2". Callers
  // can therefore check the exact number of values.
  std::vector<std::string_view> parts;
  for (;;) {
    size_t comma = s.find(',');
    parts.push_back(trimBlanks(s.substr(0, comma)));
    if (comma == std::string_view::npos) return parts;
    s.remove_prefix(comma + 1);
  }
}

// "390x844@3" gives width 390, height 844 and scale 3. Without "@" the scale keeps the default of
// Viewport.
std::optional<Viewport> parseViewport(std::string_view text) {
  Viewport v;
  std::string_view size = text;
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    auto scale = parseDecimal(text.substr(at + 1));
    // Zero is refused here because sendMetrics() reads a scale of 0 as "not given" and takes the
    // device's instead.
    if (!scale || *scale <= 0 || *scale > 10) return std::nullopt;
    v.scale = *scale;
    size = text.substr(0, at);
  }
  size_t x = size.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto w = parseCount(size.substr(0, x), kMaxSide);
  auto h = parseCount(size.substr(x + 1), kMaxSide);
  // A zero side must not get through: the metrics command takes 0 as "do not override this side".
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  v.width = *w;
  v.height = *h;
  return v;
}

// A language tag: letters, then pieces of letters and digits after "-"
// or "_" ("es", "de-DE", "zh-Hant-TW").
bool isLocale(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) i++;
  // The first piece has 2 to 8 letters, later ones 1 to 8 letters or digits. Only the form is
  // checked, not whether the language exists.
  if (i < 2 || i > 8) return false;
  while (i < s.size()) {
    if (s[i] != '-' && s[i] != '_') return false;
    // Steps over the separator first, so i == start below means an empty piece, as in "de-" or
    // "de--DE".
    size_t start = ++i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) i++;
    if (i == start || i - start > 8) return false;
  }
  return true;
}

// An IANA time zone name ("UTC", "Europe/Madrid", "America/Argentina/Salta",
// "Etc/GMT+3").
bool isTimezone(std::string_view s) {
  // Checks the form only; whether the zone exists is left to the browser, whose refusal comes back
  // through send() in apply().
  if (s.empty() || s.size() > 64 || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  // True while the current piece has no character yet. This refuses "Europe//Madrid" at the second
  // slash and "Europe/" at the final return.
  bool pieceStart = true;
  for (char c : s) {
    if (c == '/') {
      if (pieceStart) return false;
      pieceStart = true;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '+') return false;
    pieceStart = false;
  }
  return !pieceStart;
}

std::optional<Geolocation> parseGeolocation(std::string_view text) {
  auto parts = splitCommas(text);
  // Blanks around the comma are already trimmed, so "40.4, -3.7" is accepted, while a third value
  // is refused rather than ignored.
  if (parts.size() != 2) return std::nullopt;
  auto lat = parseDecimal(parts[0]);
  auto lon = parseDecimal(parts[1]);
  if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) return std::nullopt;
  return Geolocation{*lat, *lon};
}

// The browser's developer tools' presets, in bytes per second.
std::optional<Throttle> parseThrottle(std::string_view text) {
  // 500 kbit/s is 62500 bytes per second, and 0.8 of that gives 50000 each way. The next preset
  // comes to 180000 down and 84375 up.
  if (text == "slow3g") return Throttle{2000, 500 * 1000 / 8 * 0.8, 500 * 1000 / 8 * 0.8};
  if (text == "fast3g") return Throttle{562.5, 1.6 * 1000 * 1000 / 8 * 0.9, 750 * 1000 / 8 * 0.9};
  auto parts = splitCommas(text);
  if (parts.size() != 3) return std::nullopt;
  auto latency = parseDecimal(parts[0]);
  auto down = parseDecimal(parts[1]);
  auto up = parseDecimal(parts[2]);
  // Latency may be 0 but the rates must be above it. The rates come in kilobits: "100,1600,750"
  // becomes 100 ms, 200000 bytes per second down and 93750 up.
  if (!latency || !down || !up || *latency < 0 || *down <= 0 || *up <= 0) return std::nullopt;
  return Throttle{*latency, *down * 1000 / 8, *up * 1000 / 8};
}

// RFC 9110 token characters.
bool isToken(std::string_view s) {
  // Static, so that the lambda below can use it without a capture.
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
  });
}

std::optional<ExtraHeader> parseHeader(std::string_view text) {
  // Only the first colon splits, so "X-Time: 10:30" keeps "10:30" as its value.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = text.substr(0, colon);
  std::string_view value = trimBlanks(text.substr(colon + 1));
  // The name is not trimmed, so a blank before the colon fails isToken(). The value may be empty,
  // but a line break inside it is refused, since it could start another header line.
  if (!isToken(name) || hasControl(value)) return std::nullopt;
  return ExtraHeader{std::string(name), std::string(value)};
}

// A header replaces the one of the same name, in any case.
void putHeader(std::vector<ExtraHeader>& list, const ExtraHeader& h) {
  // A replaced header keeps its place in the list but takes the spelling of the later name.
  auto same = std::find_if(list.begin(), list.end(), [&](const ExtraHeader& o) { return sameFold(o.name, h.name); });
  if (same != list.end()) {
    *same = h;
  } else {
    list.push_back(h);
  }
}

void putPattern(std::vector<std::string>& list, const std::string& p) {
  // Patterns are compared exactly, case included; a repeated one keeps its first place.
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

std::string deviceList() {
  std::string names;
  for (const Device& d : devices()) names += (names.empty() ? "" : ", ") + d.name;
  return names;
}

// Returns the bare unexpected value, which converts to the Result of whichever function returns
// it.
std::unexpected<Error> badValue(std::string_view flag, std::string_view expected, std::string_view value) {
  return fail(fmt::format("--{} debe ser {} (no {})", flag, expected, quote(value)));
}

}  // namespace

std::span<const Device> knownDevices() { return devices(); }

std::optional<Device> findDevice(std::string_view name) {
  bool turned = false;
  if (name.size() > kLandscape.size() && sameFold(name.substr(name.size() - kLandscape.size()), kLandscape)) {
    turned = true;
    name.remove_suffix(kLandscape.size());
  }
  for (const Device& d : devices()) {
    if (!sameFold(d.name, name)) continue;
    Device found = d;
    if (turned) {
      std::swap(found.viewport.width, found.viewport.height);
      found.name += kLandscape;
    }
    return found;
  }
  return std::nullopt;
}

bool PageSettings::empty() const {
  return !viewport && !device && !userAgent && !locale && !timezone && !geolocation && !colorScheme && !media &&
         !offline && !throttle && headers.empty() && blocked.empty() && routes.empty();
}

void PageSettings::merge(const PageSettings& later) {
  auto take = [](auto& mine, const auto& theirs) {
    if (theirs) mine = theirs;
  };
  take(viewport, later.viewport);
  take(device, later.device);
  take(userAgent, later.userAgent);
  take(locale, later.locale);
  take(timezone, later.timezone);
  take(geolocation, later.geolocation);
  take(colorScheme, later.colorScheme);
  take(media, later.media);
  take(offline, later.offline);
  take(throttle, later.throttle);
  for (const ExtraHeader& h : later.headers) putHeader(headers, h);
  for (const std::string& p : later.blocked) putPattern(blocked, p);
  routes.insert(routes.begin(), later.routes.begin(), later.routes.end());
}

Result<PageSettings> readSettings(const SettingsWords& w) {
  PageSettings s;
  if (w.viewport) {
    s.viewport = parseViewport(*w.viewport);
    if (!s.viewport) return badValue("viewport", "ANCHOxALTO o ANCHOxALTO@ESCALA", *w.viewport);
  }
  if (w.device) {
    s.device = findDevice(*w.device);
    if (!s.device) {
      return fail(fmt::format("--device desconocido: {} (conocidos: {}; \"landscape\" tras el nombre lo gira)",
                              quote(*w.device), deviceList()));
    }
  }
  if (w.userAgent) {
    if (w.userAgent->empty() || hasControl(*w.userAgent)) {
      return badValue("user-agent", "un texto de una linea, no vacio", *w.userAgent);
    }
    s.userAgent = *w.userAgent;
  }
  if (w.locale) {
    if (!isLocale(*w.locale)) return badValue("locale", "una etiqueta de idioma como es o de-DE", *w.locale);
    s.locale = *w.locale;
  }
  if (w.timezone) {
    if (!isTimezone(*w.timezone)) return badValue("timezone", "una zona horaria como UTC o Europe/Madrid", *w.timezone);
    s.timezone = *w.timezone;
  }
  if (w.geolocation) {
    s.geolocation = parseGeolocation(*w.geolocation);
    if (!s.geolocation) return badValue("geolocation", "LATITUD,LONGITUD en grados (-90..90, -180..180)", *w.geolocation);
  }
  if (w.colorScheme) {
    if (*w.colorScheme != "light" && *w.colorScheme != "dark") return badValue("color-scheme", "light o dark", *w.colorScheme);
    s.colorScheme = *w.colorScheme;
  }
  if (w.media) {
    if (*w.media != "print" && *w.media != "screen") return badValue("media", "print o screen", *w.media);
    s.media = *w.media;
  }
  if (w.throttle) {
    s.throttle = parseThrottle(*w.throttle);
    if (!s.throttle) {
      return badValue("throttle", "slow3g, fast3g o LATENCIA_MS,BAJADA_KBITS,SUBIDA_KBITS", *w.throttle);
    }
  }
  s.offline = w.offline;
  for (const std::string& text : w.headers) {
    auto h = parseHeader(text);
    if (!h) return badValue("header", "\"Nombre: valor\"", text);
    putHeader(s.headers, *h);
  }
  for (const std::string& p : w.blocked) {
    if (p.empty() || hasControl(p)) return badValue("block", "un patron de URL no vacio", p);
    putPattern(s.blocked, p);
  }
  // Each route's file is read now: a route that cannot answer is refused
  // before anything is sent. The last routes given go first.
  if (w.routeType) {
    if (w.routeType->empty() || hasControl(*w.routeType) || w.routeType->find('/') == std::string::npos) {
      return badValue("route-type", "un tipo de contenido como text/html o application/json", *w.routeType);
    }
    if (w.routes.empty()) return fail("--route-type sin --route");
  }
  for (auto it = w.routes.rbegin(); it != w.routes.rend(); ++it) {
    auto r = parseRoute(*it);
    if (!r) return std::unexpected(r.error());
    if (w.routeType) r->contentType = *w.routeType;
    s.routes.push_back(std::move(*r));
  }
  return s;
}

std::string contentTypeOf(std::string_view file) {
  static constexpr struct {
    std::string_view ext, type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"}, {".css", "text/css; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"}, {".xml", "application/xml"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".wasm", "application/wasm"}, {".pdf", "application/pdf"},
  };
  size_t slash = file.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    for (const auto& t : kTypes) {
      if (t.ext == ext) return std::string(t.type);
    }
  }
  return "application/octet-stream";
}

const Route* routeFor(std::span<const Route> routes, std::string_view url) {
  for (const Route& r : routes) {
    if (globMatch(r.pattern, url)) return &r;
  }
  return nullptr;
}

Result<Route> parseRoute(std::string_view text) {
  auto bad = [&] { return badValue("route", "PATRON=ARCHIVO o PATRON=ESTADO:ARCHIVO", text); };
  size_t eq = text.rfind('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) return bad();
  Route r;
  r.pattern = std::string(text.substr(0, eq));
  if (hasControl(r.pattern)) return bad();
  std::string_view file = text.substr(eq + 1);
  if (file.size() > 4 && file[3] == ':' && std::isdigit(static_cast<unsigned char>(file[0])) &&
      std::isdigit(static_cast<unsigned char>(file[1])) && std::isdigit(static_cast<unsigned char>(file[2]))) {
    r.status = (file[0] - '0') * 100 + (file[1] - '0') * 10 + (file[2] - '0');
    if (r.status < 100 || r.status > 599) return bad();
    file.remove_prefix(4);
  }
  auto body = readWholeFile(std::string(file));
  if (!body) return fail("--route: ", body.error());
  r.contentType = contentTypeOf(file);
  r.file = std::string(file);
  r.body = std::make_shared<const std::string>(std::move(*body));
  return r;
}

namespace {

// Sends one setting's command; a refusal names the flag it came from.
Status send(CDPConn* c, std::string_view flag, std::string_view method, const JsonValue& params) {
  // The reply of a successful command is dropped; a caller that needs it, such as the target
  // lookup in apply(), calls sendCDP() directly.
  if (auto r = c->sendCDP(method, &params); !r) return fail(fmt::format("--{}: ", flag), r.error());
  return {};
}

JsonValue num(double d) { return JsonValue::number(d); }
// The value may only view s, so callers keep the string alive until the command has been sent.
JsonValue text(std::string_view s) { return JsonValue::string(s); }

// A request header of a paused request, its name in any case; empty when
// absent.
std::string_view requestHeader(const JsonValue* request, std::string_view name) {
  const JsonValue* headers = jsonObj(request, "headers");
  if (!headers) return {};
  for (const JsonMember& m : headers->asObject()) {
    if (sameFold(m.key, name)) return m.value.asString();
  }
  return {};
}

// The origin of an http or https address ("http://host:port"), empty for
// another.
std::string_view urlOrigin(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return {};
  size_t host = url.find("://") + 3;
  return url.substr(0, std::min(url.size(), url.find_first_of("/?#", host)));
}

// The headers of a route's answer: its content type; to a page of another
// origin, those that let the page read it, as the mocked server would
// have to send them.
std::vector<std::pair<std::string, std::string>> routeHeaders(const JsonValue* request, std::string_view contentType,
                                                              bool preflight) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!preflight) headers.emplace_back("Content-Type", contentType);
  std::string_view origin = requestHeader(request, "origin");
  std::string_view own = urlOrigin(jsonStr(request, "url"));
  if (origin.empty() || own.empty() || origin == own) return headers;
  headers.emplace_back("Access-Control-Allow-Origin", origin);
  headers.emplace_back("Access-Control-Allow-Credentials", "true");
  headers.emplace_back("Vary", "Origin");
  if (preflight) {
    headers.emplace_back("Access-Control-Allow-Methods", requestHeader(request, "access-control-request-method"));
    std::string_view asked = requestHeader(request, "access-control-request-headers");
    if (!asked.empty()) headers.emplace_back("Access-Control-Allow-Headers", asked);
  }
  return headers;
}

}  // namespace

Status PageEmulation::enableNetwork(CDPConn* c) {
  // The domain is switched on once for this object. The flag is set only after the browser
  // accepts, so a failed attempt is made again at the next call.
  if (networkOn_) return {};
  if (auto r = c->sendCDP("Network.enable"); !r) return std::unexpected(r.error());
  networkOn_ = true;
  return {};
}

namespace {

// How long the page is given to see its own size again once the size set
// over it is cleared, and how often it is asked.
constexpr std::chrono::seconds kSizeBackTimeout{2};
constexpr std::chrono::milliseconds kSizePollInterval{10};

constexpr std::string_view kViewSize = "innerWidth + 'x' + innerHeight";

}  // namespace

std::optional<std::string> viewSize(CDPConn* c, Deadline deadline) {
  auto size = CdpEvaluate(c, kViewSize, deadline);
  if (!size) return std::nullopt;
  return std::string(size->str());
}

Status clearMetrics(CDPConn* c, const std::optional<std::string>& own, Deadline deadline) {
  if (auto r = c->sendCDP("Emulation.clearDeviceMetricsOverride", nullptr, deadline); !r) {
    return std::unexpected(r.error());
  }
  if (!own) return {};
  auto until = Clock::now() + kSizeBackTimeout;
  if (deadline && *deadline < until) until = *deadline;
  while (Clock::now() < until) {
    auto now = viewSize(c, until);
    if (!now || *now == *own) break;
    // The session's events are read meanwhile.
    if (!c->waitEvents(Clock::now() + kSizePollInterval)) break;
  }
  return {};
}

// Works from active_, not from the newest settings, since the command replaces size, scale and
// mobile mode together. The flag serves only to name the setting in an error.
Status PageEmulation::sendMetrics(CDPConn* c, const char* flag) {
  const PageSettings& a = active_;
  const Device* dev = a.device ? &*a.device : nullptr;
  // The device gives the window; --viewport sizes it over the device.
  Viewport v = a.viewport.value_or(dev ? dev->viewport : Viewport{});
  // With "iPhone 13" and a viewport of 500x700 the page gets 500 by 700 at the phone's scale of 3,
  // still mobile; 500x700@1 would set the scale to 1.
  if (a.viewport && a.viewport->scale == 0 && dev) v.scale = dev->viewport.scale;
  JsonValue metrics = JsonValue::object({
      {"width", num(static_cast<double>(v.width))},
      {"height", num(static_cast<double>(v.height))},
      {"deviceScaleFactor", num(v.scale)},
      {"mobile", JsonValue::boolean(dev && dev->mobile)},
  });
  return send(c, flag, "Emulation.setDeviceMetricsOverride", metrics);
}

Status PageEmulation::restoreMetrics(CDPConn* c) {
  // Having no connection or no size in force is not an error: there is nothing to restore.
  if (!c || (!active_.viewport && !active_.device)) return {};
  return sendMetrics(c, active_.device ? "device" : "viewport");
}

Status PageEmulation::apply(CDPConn* c, const PageSettings& more) {
  if (more.empty()) return {};
  if (!c) return fail("conexion nula");
  active_.merge(more);
  const PageSettings& a = active_;
  const Device* dev = a.device ? &*a.device : nullptr;

  if (more.viewport || more.device) {
    if (!metricsSet_) ownSize_ = viewSize(c, Clock::now() + kSizeBackTimeout);
    metricsSet_ = true;
    if (auto st = sendMetrics(c, more.device ? "device" : "viewport"); !st) return st;
  }
  if (more.device) {
    JsonValue touch = JsonValue::object({
        {"enabled", JsonValue::boolean(dev->touch)},
        {"maxTouchPoints", num(dev->touch ? 5 : 1)},
    });
    if (auto st = send(c, "device", "Emulation.setTouchEmulationEnabled", touch); !st) return st;
  }
  if (more.userAgent || more.device || more.locale) {
    // One override holds the user agent and the languages the page is
    // told; an empty user agent keeps the browser's own.
    std::string ua = a.userAgent ? *a.userAgent : dev ? dev->userAgent : std::string();
    JsonObject m{{"userAgent", text(ua)}};
    if (a.locale) m.push_back({"acceptLanguage", text(*a.locale)});
    const char* flag = more.userAgent ? "user-agent" : more.device ? "device" : "locale";
    if (auto st = send(c, flag, "Emulation.setUserAgentOverride", JsonValue::object(std::move(m))); !st) return st;
  }
  if (more.locale) {
    if (auto st = send(c, "locale", "Emulation.setLocaleOverride", JsonValue::object({{"locale", text(*a.locale)}})); !st) {
      return st;
    }
  }
  if (more.timezone) {
    JsonValue tz = JsonValue::object({{"timezoneId", text(*a.timezone)}});
    if (auto st = send(c, "timezone", "Emulation.setTimezoneOverride", tz); !st) return st;
  }
  if (more.geolocation) {
    JsonValue pos = JsonValue::object({
        {"latitude", num(a.geolocation->latitude)},
        {"longitude", num(a.geolocation->longitude)},
        {"accuracy", num(1)},
    });
    if (auto st = send(c, "geolocation", "Emulation.setGeolocationOverride", pos); !st) return st;
    if (!grantedContext_) {
      // The page may read the position only with the permission, which
      // belongs to its browser context and outlives the session: granted
      // here, taken back by release().
      auto info = c->sendCDP("Target.getTargetInfo");
      if (!info) return fail("--geolocation: ", info.error());
      std::string context(jsonStr(jsonObj(&info->root, "targetInfo"), "browserContextId"));
      JsonObject grant{
          {"permission", JsonValue::object({{"name", text("geolocation")}})},
          {"setting", text("granted")},
      };
      if (!context.empty()) grant.push_back({"browserContextId", text(context)});
      if (auto st = send(c, "geolocation", "Browser.setPermission", JsonValue::object(std::move(grant))); !st) return st;
      grantedContext_ = std::move(context);
    }
  }
  if (more.media || more.colorScheme) {
    // The values live as long as the parameters that view them.
    const std::string type = a.media.value_or("");
    const std::string scheme = a.colorScheme.value_or("");
    JsonValue media = JsonValue::object({
        {"media", text(type)},
        {"features", JsonValue::array({JsonValue::object({
                         {"name", text("prefers-color-scheme")},
                         {"value", text(scheme)},
                     })})},
    });
    if (auto st = send(c, more.media ? "media" : "color-scheme", "Emulation.setEmulatedMedia", media); !st) return st;
  }
  // Network conditions, extra headers and blocked addresses hold for the
  // page's own requests only while the Network domain is on.
  if (more.offline || more.throttle) {
    if (auto st = enableNetwork(c); !st) return fail(more.offline ? "--offline: " : "--throttle: ", st.error());
    const Throttle t = a.throttle.value_or(Throttle{0, -1, -1});
    JsonValue conditions = JsonValue::object({
        {"offline", JsonValue::boolean(a.offline.value_or(false))},
        {"latency", num(t.latencyMs)},
        {"downloadThroughput", num(t.downBytesPerSec)},
        {"uploadThroughput", num(t.upBytesPerSec)},
    });
    if (auto st = send(c, more.offline ? "offline" : "throttle", "Network.emulateNetworkConditions", conditions); !st) {
      return st;
    }
  }
  if (!more.headers.empty()) {
    if (auto st = enableNetwork(c); !st) return fail("--header: ", st.error());
    JsonObject list;
    for (const ExtraHeader& h : a.headers) list.push_back({h.name, text(h.value)});
    if (auto st = send(c, "header", "Network.setExtraHTTPHeaders", JsonValue::object({{"headers", JsonValue::object(std::move(list))}}));
        !st) {
      return st;
    }
  }
  if (!more.routes.empty()) {
    // Requests that match a route are paused and answered here; the
    // handler never waits, so its answers are posted.
    if (!routes_) {
      routes_ = std::make_shared<std::vector<Route>>();
      std::weak_ptr<std::vector<Route>> weak = routes_;
      stopRouting_ = c->OnEvent("Fetch.requestPaused", [c, weak](std::string_view, const JsonValue* p) {
        std::string id(jsonStr(p, "requestId"));
        std::string_view url = jsonStr(jsonObj(p, "request"), "url");
        auto routes = weak.lock();
        const Route* route = routes ? routeFor(*routes, url) : nullptr;
        if (!route) {
          JsonValue go = JsonValue::object({{"requestId", text(id)}});
          (void)c->post("Fetch.continueRequest", &go);
          return;
        }
        // Another origin's check before its request (a POST of JSON, a
        // header of its own) is let through, with no body: the route
        // answers the request itself.
        const JsonValue* request = jsonObj(p, "request");
        const bool preflight = jsonStr(request, "method") == "OPTIONS" &&
                               !requestHeader(request, "access-control-request-method").empty() &&
                               !requestHeader(request, "origin").empty();
        std::string body =
            preflight ? std::string()
                      : base64Encode(std::span(reinterpret_cast<const uint8_t*>(route->body->data()), route->body->size()));
        const auto headers = routeHeaders(request, route->contentType, preflight);
        JsonArray list;
        for (const auto& [name, value] : headers) {
          list.push_back(JsonValue::object({{"name", text(name)}, {"value", text(value)}}));
        }
        JsonValue answer = JsonValue::object({
            {"requestId", text(id)},
            {"responseCode", num(preflight ? 204 : route->status)},
            {"responseHeaders", JsonValue::array(std::move(list))},
            {"body", text(body)},
        });
        (void)c->post("Fetch.fulfillRequest", &answer);
      });
    }
    *routes_ = a.routes;
    JsonArray patterns;
    for (const Route& r : a.routes) patterns.push_back(JsonValue::object({{"urlPattern", text(r.pattern)}}));
    if (auto st = send(c, "route", "Fetch.enable", JsonValue::object({{"patterns", JsonValue::array(std::move(patterns))}}));
        !st) {
      return st;
    }
  }
  if (!more.blocked.empty()) {
    if (auto st = enableNetwork(c); !st) return fail("--block: ", st.error());
    JsonArray urls;
    for (const std::string& p : a.blocked) urls.push_back(text(p));
    if (auto st = send(c, "block", "Network.setBlockedURLs", JsonValue::object({{"urls", JsonValue::array(std::move(urls))}}));
        !st) {
      return st;
    }
  }
  return {};
}

void PageEmulation::release(CDPConn* c, Deadline deadline) {
  if (routes_) {
    // Requests are no longer held for an answer from here.
    if (stopRouting_) stopRouting_();
    routes_.reset();
    if (c && !c->connectionLost()) (void)c->sendCDP("Fetch.disable", nullptr, deadline);
  }
  if (c && metricsSet_ && !c->connectionLost()) (void)clearMetrics(c, ownSize_, deadline);
  metricsSet_ = false;
  if (!c || !grantedContext_ || c->connectionLost()) return;
  JsonObject m;
  if (!grantedContext_->empty()) m.push_back({"browserContextId", text(*grantedContext_)});
  JsonValue params = JsonValue::object(std::move(m));
  (void)c->sendCDP("Browser.resetPermissions", &params, deadline);
  grantedContext_.reset();
}

}  // namespace brovik
