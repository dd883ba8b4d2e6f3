// The shared flags after a subcommand's own: their definitions, the
// settings they ask for, and what a link does with those settings and
// with the console log.

#include "brovik/page_flags.h"

#include "brovik/cli.h"
#include "functions/page/console.h"
#include "functions/page/har_record.h"

namespace brovik {

void defineAutoConnect(FlagSet& fs, SharedFlags& flags) {
  flags.autoConnect = fs.Bool("auto-connect", false,
                              "buscar el Chrome del usuario por el DevToolsActivePort de sus perfiles (no va con "
                              "--host, --port ni --ws)");
}

void defineSettingsFlags(FlagSet& fs, SharedFlags& flags) {
  flags.viewport = fs.String("viewport", "", "tamaño de la ventana: ANCHOxALTO o ANCHOxALTO@ESCALA (ej. 390x844@3)");
  flags.device = fs.String("device", "", "emular un movil o tableta (ej. \"iPhone 13\", \"Pixel 5 landscape\")");
  flags.userAgent = fs.String("user-agent", "", "user agent de la pagina");
  flags.locale = fs.String("locale", "", "idioma de la pagina (ej. es-ES): Intl, navigator.language, Accept-Language");
  flags.timezone = fs.String("timezone", "", "zona horaria (ej. Europe/Madrid)");
  flags.geolocation = fs.String("geolocation", "", "posicion LATITUD,LONGITUD (concede el permiso de geolocalizacion)");
  flags.colorScheme = fs.String("color-scheme", "", "prefers-color-scheme: light|dark");
  flags.media = fs.String("media", "", "tipo de medio CSS: print|screen");
  flags.offline = fs.Bool("offline", false, "sin red");
  flags.throttle = fs.String("throttle", "", "red lenta: slow3g|fast3g|LATENCIA_MS,BAJADA_KBITS,SUBIDA_KBITS");
  fs.Var(&flags.headers, "header", "cabecera HTTP extra \"Nombre: valor\" (repetible)");
  fs.Var(&flags.blocked, "block", "patron de URL cuyas peticiones fallan, * comodin (repetible; ej. *.png)");
  fs.Var(&flags.routes, "route",
         "PATRON=ARCHIVO o PATRON=ESTADO:ARCHIVO: responder esas peticiones con el archivo (repetible)");
  flags.routeType = fs.String("route-type", "",
                              "tipo de contenido de las respuestas de --route (vacio = el del nombre del archivo)");
}

Result<PageSettings> settingsFromFlags(const FlagSet& fs, const SharedFlags& flags) {
  if (!flags.viewport) return PageSettings{};
  SettingsWords w;
  auto text = [&](const char* name, const std::string* value, std::optional<std::string>& out) {
    if (fs.isSet(name)) out = *value;
  };
  text("viewport", flags.viewport, w.viewport);
  text("device", flags.device, w.device);
  text("user-agent", flags.userAgent, w.userAgent);
  text("locale", flags.locale, w.locale);
  text("timezone", flags.timezone, w.timezone);
  text("geolocation", flags.geolocation, w.geolocation);
  text("color-scheme", flags.colorScheme, w.colorScheme);
  text("media", flags.media, w.media);
  text("throttle", flags.throttle, w.throttle);
  if (fs.isSet("offline")) w.offline = *flags.offline;
  w.headers = flags.headers.items;
  w.blocked = flags.blocked.items;
  w.routes = flags.routes.items;
  text("route-type", flags.routeType, w.routeType);
  return readSettings(w);
}

void Ctx::addSharedFlags(FlagSet& fs) {
  word_ = fs.name();
  if (!connFlags_) return;
  defineAutoConnect(fs, shared_);
  if (pageFlags_) defineSettingsFlags(fs, shared_);
  if (frameWanted_ && !frameFlag_) {
    frameFlag_ = fs.String("frame", "",
                           "selector CSS del <iframe> en cuyo documento actuar (\"F >> G\": un nivel mas adentro)");
  }
}

int Ctx::readSharedFlags(const FlagSet& fs) {
  if (frameFlag_ && fs.isSet("frame")) {
    auto path = parseFramePath(*frameFlag_);
    if (!path) return usageError("{}", path.error().message());
    frame_ = std::move(*path);
  }
  if (shared_.autoConnect && *shared_.autoConnect) {
    for (std::string_view name : {"host", "port", "ws"}) {
      if (fs.isSet(name)) return usageError("--auto-connect no se combina con --host, --port ni --ws");
    }
  }
  auto settings = settingsFromFlags(fs, shared_);
  if (!settings) {
    failMessage(settings.error().message());
    return 2;
  }
  settings_ = std::move(*settings);
  return -1;
}

void Link::addSettings(const PageSettings& settings) { pending_.merge(settings); }

Status Link::applySettings() {
  // Nothing asked for is a success even without a page, and no command is sent.
  if (pending_.empty()) return {};
  if (!page_) return fail("ajustes: sin sesion de pagina");
  // Emptied before apply, so settings that fail are not sent again by a later call; the explicit
  // reset is there because a moved-from object's content is not something to rely on.
  PageSettings now = std::move(pending_);
  pending_ = {};
  return emulation_.apply(page_.get(), now);
}

void Link::startFromStart() {
  if (!fromStart_) return;
  if (!console_) {
    auto log = ConsoleLog::start(page_.get());
    if (log) {
      console_ = std::move(*log);
    } else {
      consoleErr_ = log.error();
    }
  }
  if (!requests_) {
    auto rec = HarRecorder::start(page_.get(), HarBodies{}.max, HarRecorder::kSessionMax);
    if (rec) {
      requests_ = std::move(*rec);
    } else {
      requestsErr_ = rec.error();
    }
  }
}

Result<HarRecorder*> Link::requestsSinceStart() {
  if (requestsErr_) return std::unexpected(*requestsErr_);
  if (!requests_) return fail("sin registro desde el principio");
  return requests_.get();
}

Result<ConsoleLog*> Link::console() {
  // A failed early start is final: a log begun now could lack what the page wrote before.
  if (consoleErr_) return std::unexpected(*consoleErr_);
  if (!console_) {
    if (!page_) return fail("sin sesion de pagina");
    auto log = ConsoleLog::start(page_.get());
    // This error is not kept, so a later call tries again.
    if (!log) return std::unexpected(log.error());
    console_ = std::move(*log);
  }
  // The link keeps ownership of the log.
  return console_.get();
}

}  // namespace brovik
