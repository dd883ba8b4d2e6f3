// What a connection sets on its page around the actions: the viewport or a
// device, the user agent, locale, time zone, position, media, network
// conditions, extra request headers and blocked addresses. The browser
// keeps each setting for as long as the session that made it: for one
// call, or for a whole batch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct Viewport {
  int64_t width = 0;
  int64_t height = 0;
  double scale = 0;  // device pixel ratio; 0 keeps the browser's
};

// A phone or tablet of the device table.
struct Device {
  std::string name;
  Viewport viewport;
  bool mobile = true;
  bool touch = true;
  std::string userAgent;
};

// The devices --device knows, upright; "<name> landscape" turns one.
std::span<const Device> knownDevices();

// The device named so (any case, "landscape" after the name for the
// turned one), or none.
std::optional<Device> findDevice(std::string_view name);

struct Throttle {
  double latencyMs = 0;
  double downBytesPerSec = 0;
  double upBytesPerSec = 0;
};

struct Geolocation {
  double latitude = 0;
  double longitude = 0;
};

struct ExtraHeader {
  std::string name;
  std::string value;
};

// The settings of one command line. Each member is unset when not asked
// for.
// A request answered by brovik instead of its server (--route).
struct Route {
  std::string pattern;      // the address glob, as --block takes it
  int status = 200;
  std::string contentType;  // --route-type, else from the file's name
  std::string file;         // the file's path, as given
  std::shared_ptr<const std::string> body;
};

struct PageSettings {
  std::optional<Viewport> viewport;
  std::optional<Device> device;
  std::optional<std::string> userAgent;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<Geolocation> geolocation;
  std::optional<std::string> colorScheme;  // light | dark
  std::optional<std::string> media;        // print | screen
  std::optional<bool> offline;
  std::optional<Throttle> throttle;
  std::vector<ExtraHeader> headers;
  std::vector<std::string> blocked;
  // The first route that matches a request answers it; later settings'
  // routes go before the earlier ones.
  std::vector<Route> routes;

  bool empty() const;
  // Puts `later` on top: what it sets replaces what was set, a header
  // replaces the one of the same name (in any case), and its blocked
  // patterns join the others.
  void merge(const PageSettings& later);
};

// The flags' texts as given; an unset member was not given.
struct SettingsWords {
  std::optional<std::string> viewport = {};
  std::optional<std::string> device = {};
  std::optional<std::string> userAgent = {};
  std::optional<std::string> locale = {};
  std::optional<std::string> timezone = {};
  std::optional<std::string> geolocation = {};
  std::optional<std::string> colorScheme = {};
  std::optional<std::string> media = {};
  std::optional<std::string> throttle = {};
  std::optional<bool> offline = {};
  std::vector<std::string> headers = {};
  std::vector<std::string> blocked = {};
  std::vector<std::string> routes = {};  // PATTERN=FILE or PATTERN=STATUS:FILE
  // The content type of this line's routes, instead of their files' names'.
  std::optional<std::string> routeType = {};
};

// The route of "PATTERN=FILE" or "PATTERN=STATUS:FILE" (STATUS three
// digits, 100 to 599; the pattern is what comes before the last "="),
// the file read whole now; errors name --route.
Result<Route> parseRoute(std::string_view text);

// The route that answers a request for `url`: the first whose pattern
// matches it (globMatch); nullptr when none does.
const Route* routeFor(std::span<const Route> routes, std::string_view url);

// The content type a route's file is sent with, from its name's
// extension (html, js, json, css, png...); application/octet-stream for
// any other.
std::string contentTypeOf(std::string_view file);

// The size the page sees its view at ("1280x720"), to tell later when it
// has its own size back; nothing when the page does not answer.
std::optional<std::string> viewSize(CDPConn* c, Deadline deadline);

// Takes back a window size set over the page's own (`own`, as viewSize
// gave it before) and waits until the page sees `own` again: the browser
// answers the clearing before the page has its size back, so that a
// later command could still see the one set. Best effort: a window
// resized meanwhile gives another size, waited for no longer than 2 s
// nor past `deadline`. The error is the clearing's.
Status clearMetrics(CDPConn* c, const std::optional<std::string>& own, Deadline deadline);

// Reads and checks every value; the error names the flag and the value
// ("--viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"x\")").
Result<PageSettings> readSettings(const SettingsWords& words);

// The settings in force on one session, applied as they come.
class PageEmulation {
 public:
  // Sends what `more` changes, computed over everything set so far, and
  // keeps it. Nothing is sent for empty settings. An error names the
  // flag whose setting the browser refused.
  Status apply(CDPConn* c, const PageSettings& more);

  // Sends the window size in force again, if any (a capture of another
  // size clears it when done).
  Status restoreMetrics(CDPConn* c);

  // Takes back what would outlive the session: the geolocation permission
  // granted to the page's browser context, and the window size set, once
  // the page sees its own again (the browser clears it with the session,
  // but after the next command may have looked). Best effort, within
  // `deadline`.
  void release(CDPConn* c, Deadline deadline);

  // True when the settings need the Network domain on: whoever turns it
  // off at the end of its own work would take them away.
  bool holdsNetwork() const { return networkOn_; }

  const PageSettings& active() const { return active_; }

 private:
  Status enableNetwork(CDPConn* c);
  Status sendMetrics(CDPConn* c, const char* flag);

  PageSettings active_;
  bool networkOn_ = false;
  // The routes in force, shared with the handler of paused requests,
  // and that handler's registration.
  std::shared_ptr<std::vector<Route>> routes_;
  std::function<void()> stopRouting_;
  std::optional<std::string> grantedContext_;
  // Whether a window size is set, and the page's own before it was.
  bool metricsSet_ = false;
  std::optional<std::string> ownSize_;
};

}  // namespace brovik
