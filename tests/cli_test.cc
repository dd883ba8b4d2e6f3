// The front end as users see it: usage, dispatch, flag errors, listings,
// required flags and exit statuses, byte for byte. No browser involved.

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/harness/http_server.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

const std::string kUsage =
    "brovik \xe2\x80\x94 control de Chrome via CDP\n"
    "\n"
    "Subcomandos:\n"
    "  launch        Lanza Chrome con --remote-debugging-port. Imprime \"pid=N port=M\".\n"
    "  navigate      Page.navigate a la URL indicada.\n"
    "  get-html      Imprime document.documentElement.outerHTML por stdout.\n"
    "  screenshot    Page.captureScreenshot a archivo (--out).\n"
    "  evaluate      Runtime.evaluate de la expresion (--js). Resultado por stdout.\n"
    "  click         Click en selector CSS (--selector).\n"
    "  type          Escribe texto en elemento activo (--text).\n"
    "  wait-load     Espera document.readyState=='complete' (--timeout segundos).\n"
    "  wait-element  Espera selector CSS (--selector, --timeout).\n"
    "  set-cookie    Network.setCookie (--name, --value, --domain, [--path], [--http-only]).\n"
    "  find-by-text  Localiza elemento por innerText (--text, [--tag], [--exact], [--case-sensitive]). Imprime "
    "selector CSS.\n"
    "  click-text    find-by-text + click. Mismos flags que find-by-text.\n"
    "  har-record    Captura trafico HTTP/WS durante navegacion. (--url, --out, [--settle-ms]). Output HAR 1.2 "
    "JSON.\n"
    "  list-tabs     Lista pesta\xc3\xb1" "as/targets de la instancia. Salida JSON o tabla con --format=text.\n"
    "  new-tab       Abre pesta\xc3\xb1" "a nueva (--url opcional). Imprime el id.\n"
    "  close-tab     Cierra pesta\xc3\xb1" "a por id (--id).\n"
    "  activate-tab  Pone pesta\xc3\xb1" "a en foreground (--id).\n"
    "  pdf           Page.printToPDF a archivo (--out, [--landscape], [--paper], [--scale]).\n"
    "  get-cookies   Imprime las cookies de la pagina ([--url]..., [--format json|netscape]).\n"
    "  delete-cookies Borra cookies (--name, [--domain], [--path], [--url]) o todas (--all).\n"
    "  press         Pulsa una tecla en el elemento activo (--key, ej. Enter, Control+a).\n"
    "  hover         Mueve el raton al centro del selector CSS (--selector).\n"
    "  select        Elige la opcion de un <select> por valor (--selector, --value).\n"
    "  batch         Ejecuta subcomandos, uno por linea (stdin o --file), sobre una sola sesion.\n"
    "  close-session Cierra una sesion de Selenium Grid (--grid, --session).\n"
    "  dialog        Responde al dialogo JS abierto (--accept o --dismiss, [--text] para un prompt).\n"
    "  console       Imprime lo que la pagina registra: consola, excepciones, red ([--url], [--format], [--fail-on]).\n"
    "  emulate       Aplica ajustes de pagina (--viewport, --device, --header...); en batch duran hasta el final.\n"
    "  state         Guarda (save --out) o restaura (load --file) cookies y storage de la pagina.\n"
    "  snapshot      Esquema de accesibilidad de la pagina, con refs para --ref ([--interactive], [--format json]).\n"
    "  wait-text     Espera un texto visible (--text, [--timeout]).\n"
    "  wait-url      Espera que la URL coincida (--match GLOB o --regex R, [--timeout]).\n"
    "  wait-js       Espera que la expresion sea verdadera (--js, [--timeout]).\n"
    "  wait-network-idle Espera a que la red quede inactiva ([--idle-ms], [--timeout]).\n"
    "  fill          Reemplaza el contenido de un campo editable (--selector, --text).\n"
    "  check         Marca una casilla, radio o switch (--selector).\n"
    "  uncheck       Desmarca una casilla o switch (--selector).\n"
    "  upload        Sube archivos a un <input type=file> (--selector, --file).\n"
    "  scroll        Desplaza la pagina o un elemento (--selector, --by DX,DY o --to top|bottom).\n"
    "  back          Vuelve a la pagina anterior del historial y espera su carga ([--timeout]).\n"
    "  forward       Avanza a la pagina siguiente del historial y espera su carga ([--timeout]).\n"
    "  reload        Recarga la pagina y espera su carga ([--hard] sin cache, [--timeout]).\n"
    "  focus         Pone el foco en un elemento (--selector o --ref).\n"
    "  blur          Quita el foco del elemento activo (o del indicado con --selector o --ref).\n"
    "  mouse         Mueve el raton (move X,Y), pulsa o suelta un boton (down, up) o gira la rueda (wheel DX,DY).\n"
    "  drag          Arrastra un elemento (--selector) y lo suelta sobre otro (--to-selector).\n"
    "  download      Click que descarga un archivo (--selector, [--out-dir]). Imprime su ruta.\n"
    "  requests      Lista las peticiones de la pagina, una por linea ([--url], [--filter], [--format]).\n"
    "  mcp           Servidor MCP por stdin/stdout: los subcomandos como herramientas, sobre una sola sesion.\n"
    "  version       Imprime la version de brovik (tambien --version).\n"
    "  completion    Imprime el script de completado para la shell (bash, zsh o fish).\n"
    "\n"
    "Flags globales (todos los subcomandos excepto launch):\n"
    "  --port N      Puerto CDP (default 9222)\n"
    "  --host H      Host CDP (default localhost)\n"
    "\n"
    "Ejemplos:\n"
    "  brovik launch --port 9222 --user-data-dir /tmp/cdp-profile\n"
    "  brovik navigate --url https://example.com\n"
    "  brovik get-html > page.html\n"
    "  brovik screenshot --out /tmp/shot.png --full-page\n"
    "  brovik evaluate --js \"document.title\"\n"
    "  brovik click --selector \"#submit\"\n"
    "  brovik wait-element --selector \".result\" --timeout 10\n";

const std::string kTargetFlag = "  -target string\n    \tid del target (vacio = la primera pagina)\n";
const std::string kWsFlag = "  -ws string\n    \tdireccion WebSocket ws:// o wss:// (reemplaza --host y --port)\n";
const std::string kRefFlag = "  -ref string\n    \tref del elemento, como la imprime snapshot (en lugar de --selector)\n";
const std::string kDialogFlag = "  -dialog string\n    \tresponder a los dialogos JS que se abran: accept o dismiss\n";
const std::string kSettleFlag =
    "  -settle-ms int\n    \tms como mucho de espera a que la pagina se asiente tras la accion (0 = no esperar) "
    "(default 1000)\n";
const std::string kActionTimeout =
    "  -timeout int\n    \tsegundos de espera a que el elemento sea accionable (0 = comprobar una vez) (default 5)\n";

// The flags every subcommand that connects takes after its own, and those
// that page subcommands and batch take besides.
const std::string kAutoConnectFlag =
    "  -auto-connect\n    \tbuscar el Chrome del usuario por el DevToolsActivePort de sus perfiles (no va con --host, "
    "--port ni --ws)\n";
const std::vector<std::string> kSettingsFlags = {
    "  -viewport string\n    \ttama\xc3\xb1o de la ventana: ANCHOxALTO o ANCHOxALTO@ESCALA (ej. 390x844@3)\n",
    "  -device string\n    \temular un movil o tableta (ej. \"iPhone 13\", \"Pixel 5 landscape\")\n",
    "  -user-agent string\n    \tuser agent de la pagina\n",
    "  -locale string\n    \tidioma de la pagina (ej. es-ES): Intl, navigator.language, Accept-Language\n",
    "  -timezone string\n    \tzona horaria (ej. Europe/Madrid)\n",
    "  -geolocation string\n    \tposicion LATITUD,LONGITUD (concede el permiso de geolocalizacion)\n",
    "  -color-scheme string\n    \tprefers-color-scheme: light|dark\n",
    "  -media string\n    \ttipo de medio CSS: print|screen\n",
    "  -offline\n    \tsin red\n",
    "  -throttle string\n    \tred lenta: slow3g|fast3g|LATENCIA_MS,BAJADA_KBITS,SUBIDA_KBITS\n",
    "  -header value\n    \tcabecera HTTP extra \"Nombre: valor\" (repetible)\n",
    "  -block value\n    \tpatron de URL cuyas peticiones fallan, * comodin (repetible; ej. *.png)\n",
    "  -route value\n    \tPATRON=ARCHIVO o PATRON=ESTADO:ARCHIVO: responder esas peticiones con el archivo (repetible)\n",
    "  -route-type string\n    \ttipo de contenido de las respuestas de --route (vacio = el del nombre del archivo)\n",
};

// The flags naming an element by what a user sees, `label` the name its
// label goes by.
std::vector<std::string> queryFlags(const std::string& label) {
  return {
      "  -alt string\n    \telemento por su texto alt (en lugar de --selector)\n",
      "  -exact\n    \tcon --role, --" + label + ", --placeholder, --alt o --title: el texto entero, distinguiendo "
      "mayusculas\n",
      "  -" + label + " string\n    \tcontrol de formulario por su etiqueta (en lugar de --selector)\n",
      "  -name string\n    \tcon --role: nombre accesible (subcadena, sin distinguir mayusculas)\n",
      "  -placeholder string\n    \telemento por su placeholder (en lugar de --selector)\n",
      "  -role string\n    \trol accesible del elemento, como lo imprime snapshot (en lugar de --selector)\n",
      "  -test-id string\n    \telemento por su data-testid (en lugar de --selector)\n",
      "  -title string\n    \telemento por su atributo title (en lugar de --selector)\n",
  };
}

// A listing's own entries with the shared ones (--auto-connect, and the
// page settings when `page`; the query flags when `queryLabel` is not
// empty) among them, in name order as help shows them.
std::string withShared(const std::string& body, bool page, const std::string& queryLabel = "", bool frame = false) {
  std::vector<std::string> entries;
  for (size_t at = 0; at < body.size();) {
    size_t next = body.find("\n  -", at);
    entries.push_back(body.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  entries.push_back(kAutoConnectFlag);
  if (page) entries.insert(entries.end(), kSettingsFlags.begin(), kSettingsFlags.end());
  if (!queryLabel.empty()) {
    auto q = queryFlags(queryLabel);
    entries.insert(entries.end(), q.begin(), q.end());
  }
  if (frame) {
    entries.push_back(
        "  -frame string\n    \tselector CSS del <iframe> en cuyo documento actuar (\"F >> G\": un nivel mas adentro)\n");
  }
  auto name = [](const std::string& e) { return e.substr(3, e.find_first_of(" \n", 3) - 3); };
  std::sort(entries.begin(), entries.end(), [&](const std::string& a, const std::string& b) { return name(a) < name(b); });
  std::string out;
  for (const auto& e : entries) out += e;
  return out;
}

const std::string kGetHtmlListing =
    "Usage of get-html:\n" +
    withShared("  -doctype\n    \tempezar por la linea del doctype (la pagina guardada se abre en el mismo modo)\n"
               "  -host string\n"
               "    \thost CDP (default \"localhost\")\n"
               "  -port int\n"
               "    \tpuerto CDP (default 9222)\n" +
                   kTargetFlag + kWsFlag,
               true, "", true);

// A port nothing listens on, so that commands that get past their flags
// fail fast at connecting.
const std::string kDeadPort = "1";

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += " [" + a + "]";
    RunResult r = runBrovik(c.args);
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
    EXPECT_EQ(r.status, c.status) << name;
  }
}

TEST(Cli, DispatchAndUsage) {
  check({
      {{}, "", kUsage, 2},
      {{"help"}, kUsage, "", 0},
      {{"-h"}, kUsage, "", 0},
      {{"--help"}, kUsage, "", 0},
      {{"-help"}, "", "unknown subcommand: -help\n\n" + kUsage, 2},
      {{"HELP"}, "", "unknown subcommand: HELP\n\n" + kUsage, 2},
      {{""}, "", "unknown subcommand: \n\n" + kUsage, 2},
      {{"Navigate", "--url", "x"}, "", "unknown subcommand: Navigate\n\n" + kUsage, 2},
  });
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 67);
}

// version and completion need no browser; the scripts themselves are
// checked by install_test.sh through the shells that read them.
TEST(Cli, VersionAndCompletion) {
  const std::string version = "brovik " BROVIK_EXPECTED_VERSION "\n";
  check({
      {{"version"}, version, "", 0},
      {{"--version"}, version, "", 0},
      {{"version", "-h"}, "", "Usage of version:\n", 0},
      {{"--version", "--bogus"}, "", "flag provided but not defined: -bogus\nUsage of version:\n", 2},
      {{"completion"}, "", "brovik: completion: falta la shell (bash, zsh o fish)\n", 2},
      {{"completion", "tcsh"}, "", "brovik: completion: shell desconocida: tcsh (bash, zsh o fish)\n", 2},
      {{"completion", "bash", "zsh"}, "", "brovik: completion: argumento inesperado: \"zsh\"\n", 2},
      {{"completion", "-h"}, "", "Usage of completion:\n", 0},
  });
  for (std::string shell : {"bash", "zsh", "fish"}) {
    RunResult r = runBrovik({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_EQ(r.err, "") << shell;
    EXPECT_NE(r.out.find("brovik completion " + shell), std::string::npos) << shell;
  }
  // In a batch: version runs, completion is refused; neither connects.
  RunOptions in;
  in.input = "version\n--version\ncompletion bash\n";
  RunResult r = runBrovik({"batch", "--port", kDeadPort, "--keep-going"}, in);
  EXPECT_EQ(r.out, version + version);
  EXPECT_EQ(r.err, "brovik: completion no se admite dentro de batch\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Cli, FlagParsing) {
  const std::string dead = "brovik: connect localhost:1: cdp connect: cdp targets: Get \"http://localhost:1/json\": "
                           "dial tcp localhost:1: connect: connection refused\n";
  check({
      {{"get-html", "-h"}, "", kGetHtmlListing, 0},
      {{"get-html", "--help=yes"}, "", kGetHtmlListing, 0},
      {{"get-html", "--bogus"}, "", "flag provided but not defined: -bogus\n" + kGetHtmlListing, 2},
      {{"get-html", "--port", "abc"}, "", "invalid value \"abc\" for flag -port: parse error\n" + kGetHtmlListing, 2},
      {{"get-html", "--port", "99999999999999999999"},
       "",
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n" + kGetHtmlListing,
       2},
      {{"get-html", "---port"}, "", "bad flag syntax: ---port\n" + kGetHtmlListing, 2},
      {{"get-html", "--port"}, "", "flag needs an argument: -port\n" + kGetHtmlListing, 2},
      {{"navigate", "--url", "x", "--wait-load=maybe"},
       "",
       "invalid boolean value \"maybe\" for -wait-load: parse error\n"
       "Usage of navigate:\n" +
           withShared(kDialogFlag +
                          "  -host string\n    \thost CDP (default \"localhost\")\n"
                          "  -port int\n    \tpuerto CDP (default 9222)\n" +
                          kTargetFlag +
                          "  -timeout int\n    \ttimeout de la navegacion y wait-load en segundos (default 30)\n"
                          "  -url string\n    \tURL destino (obligatorio)\n"
                          "  -wait-load\n    \tesperar a que termine de cargar (default true)\n" +
                          kWsFlag,
                      true),
       2},
      // Parsing stops at the first non-flag, and a word left over is a
      // usage error: nothing connects.
      {{"get-html", "--port", "1", "extra", "--port", "2"}, "", "brovik: get-html: argumento inesperado: \"extra\"\n", 2},
      // The last of two values wins.
      {{"get-html", "--port", "7", "--port", "1"}, "", dead, 1},
      {{"get-html", "--port=0x1"}, "", dead, 1},
  });
}

// A word after the flags is never silently dropped: it is a usage error
// of every subcommand, before anything connects (the port is dead; a
// connection attempt would show). completion takes its one shell.
TEST(Cli, WordsLeftAfterTheFlags) {
  const std::vector<std::string> dead = {"--port", kDeadPort};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.begin() + 1, dead.begin(), dead.end());
    return a;
  };
  check({
      {with({"evaluate", "--js", "1", "+", "1"}), "", "brovik: evaluate: argumento inesperado: \"+\"\n", 2},
      {with({"navigate", "--url", "http://h.test/", "x", "--timeout", "1"}), "",
       "brovik: navigate: argumento inesperado: \"x\"\n", 2},
      {with({"get-html", "--", "--target"}), "", "brovik: get-html: argumento inesperado: \"--target\"\n", 2},
      {with({"get-html", "-"}), "", "brovik: get-html: argumento inesperado: \"-\"\n", 2},
      {with({"get-html", "a\x1b[2Jb"}), "", "brovik: get-html: argumento inesperado: \"a\\x1b[2Jb\"\n", 2},
      {with({"list-tabs", "--format", "text", "page"}), "", "brovik: list-tabs: argumento inesperado: \"page\"\n", 2},
      {with({"close-tab", "--id", "A", "B"}), "", "brovik: close-tab: argumento inesperado: \"B\"\n", 2},
      {{"launch", "--port", "9", "now"}, "", "brovik: launch: argumento inesperado: \"now\"\n", 2},
      {{"version", "x"}, "", "brovik: version: argumento inesperado: \"x\"\n", 2},
  });
  // A line of a batch likewise; the lines after it run.
  RunOptions in;
  in.input = "evaluate --js 1 + 1\nversion\n";
  RunResult r = runBrovik({"batch", "--port", kDeadPort, "--keep-going"}, in);
  EXPECT_EQ(r.out, "brovik " BROVIK_EXPECTED_VERSION "\n");
  EXPECT_EQ(r.err, "brovik: evaluate: argumento inesperado: \"+\"\n");
  EXPECT_EQ(r.status, 2);
}

TEST(Cli, EmptyHostConnectsToLocalhostButIsShownEmpty) {
  RunResult r = runBrovik({"get-html", "-host=", "-port", kDeadPort});
  EXPECT_EQ(r.err,
            "brovik: connect :1: cdp connect: cdp targets: Get \"http://localhost:1/json\": dial tcp localhost:1: "
            "connect: connection refused\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, RequiredFlagsAreCheckedBeforeConnecting) {
  // The port is dead: a connection attempt would show in the message.
  auto p = std::vector<std::string>{"--port", kDeadPort};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), p.begin(), p.end());
    return a;
  };
  check({
      {with({"evaluate"}), "", "brovik: --js obligatorio\n", 1},
      {with({"evaluate", "--js="}), "", "brovik: --js obligatorio\n", 1},
      {with({"navigate"}), "", "brovik: --url obligatorio\n", 1},
      {with({"wait-element"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"click"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"type"}), "", "brovik: --text obligatorio\n", 1},
      {with({"find-by-text"}), "", "brovik: --text obligatorio\n", 1},
      {with({"click-text", "--tag", "a"}), "", "brovik: --text obligatorio\n", 1},
      {with({"screenshot"}), "", "brovik: --out obligatorio\n", 1},
      {with({"set-cookie", "--name", "a", "--domain", "d"}), "", "brovik: --name, --value y --domain obligatorios\n",
       1},
      {with({"set-cookie", "--name", "a", "--value", "b"}), "", "brovik: --name, --value y --domain obligatorios\n",
       1},
      {with({"close-tab"}), "", "brovik: --id obligatorio\n", 1},
      {with({"activate-tab"}), "", "brovik: --id obligatorio\n", 1},
      {{"close-session", "--session", "s"}, "", "brovik: --grid obligatorio\n", 1},
      {{"close-session", "--grid", "http://127.0.0.1:1"}, "", "brovik: --session obligatorio\n", 1},
  });
}

// A grid address is checked before any traffic, and its user information
// never shows in a message.
TEST(Cli, GridAddresses) {
  const std::string refused = "dial tcp 127.0.0.1:1: connect: connection refused\n";
  check({
      {{"launch", "--grid", "https://grid.example"}, "",
       "brovik: launch: esquema \"https\" no admitido: la direccion del grid debe ser http://\n", 1},
      {{"launch", "--grid", "http://127.0.0.1:1?t=1"}, "",
       "brovik: launch: la direccion del grid no admite query ni fragmento\n", 1},
      {{"launch", "--grid", "http://u:s3cret@127.0.0.1:1/wd/hub"}, "",
       "brovik: launch: grid nueva sesion: Post \"http://127.0.0.1:1/wd/hub/session\": " + refused, 1},
      {{"launch", "--grid", "http://127.0.0.1:1", "--grid-timeout", "0"}, "",
       "brovik: launch: --grid-timeout debe ser mayor que 0\n", 1},
      {{"close-session", "--grid", "http://127.0.0.1:1", "--session", "a b"}, "",
       "brovik: close-session: grid cerrar sesion: Delete \"http://127.0.0.1:1/session/a%20b\": " + refused, 1},
      {{"close-session", "--grid", "ws://127.0.0.1:1", "--session", "s"}, "",
       "brovik: close-session: esquema \"ws\" no admitido: la direccion del grid debe ser http://\n", 1},
  });
}

// A scripted grid: what its answers give, and what it is sent.
TEST(Cli, GridAnswers) {
  HttpServer grid([](const HttpRequest& req) {
    HttpResponse r;
    r.contentType = "application/json; charset=utf-8";
    if (req.method == "POST") {
      r.body = R"({"value":{"sessionId":"s1","capabilities":{"se:cdp":"ws://127.0.0.1:1/session/s1/se/cdp"}}})";
      // A refusal whose message holds terminal escapes.
      if (req.header("Authorization") == "Basic ZXNjOg==") {
        r.status = 500;
        r.body = R"({"value":{"error":"session not created","message":"no \u001b[2Jnode\u0007 here"}})";
      }
    } else if (req.path == "/session/ok") {
      r.body = R"({"value":null})";
    } else {
      // Something that answers 200 but is no grid.
      r.contentType = "text/html";
      r.body = "<!DOCTYPE html><title>Welcome</title>";
    }
    return r;
  });
  const std::string url = grid.url("");
  const std::string hostPort = url.substr(std::string("http://").size());
  check({
      // A limit too large for the clock waits as long as it takes.
      {{"launch", "--grid", url, "--grid-timeout", "9223372036854775807"},
       "session=s1 ws=ws://127.0.0.1:1/session/s1/se/cdp\n", "", 0},
      {{"launch", "--grid", "http://esc@" + hostPort}, "",
       "brovik: launch: grid nueva sesion: session not created: no \\x1b[2Jnode\\x07 here\n", 1},
      {{"close-session", "--grid", url, "--session", "ok"}, "", "", 0},
      {{"close-session", "--grid", url, "--session", "other"}, "",
       "brovik: close-session: grid cerrar sesion: la respuesta no es de WebDriver (falta value)\n", 1},
  });
  // User information is percent-decoded into the credentials, as for --ws.
  RunResult r = runBrovik({"launch", "--grid", "http://us%40er:p%3Ass@" + hostPort});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> auth;
  for (const auto& req : grid.requests()) auth.push_back(req.header("Authorization"));
  ASSERT_EQ(auth.size(), 5u);
  EXPECT_EQ(auth.back(), "Basic dXNAZXI6cDpzcw==");  // us@er:p:ss
}

// The page actions check their required flags before connecting too.
TEST(Cli, RequiredFlagsOfPageActions) {
  auto with = [](std::vector<std::string> a) {
    a.push_back("--port");
    a.push_back(kDeadPort);
    return a;
  };
  check({
      {with({"pdf"}), "", "brovik: --out obligatorio\n", 1},
      {with({"pdf", "--paper", "a6"}), "", "brovik: --out obligatorio\n", 1},
      {with({"delete-cookies"}), "", "brovik: --name obligatorio\n", 1},
      {with({"delete-cookies", "--domain", "d", "--url", "http://d/"}), "", "brovik: --name obligatorio\n", 1},
      {with({"press"}), "", "brovik: --key obligatorio\n", 1},
      {with({"hover"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"select", "--value", "v"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"select", "--selector", "#s"}), "", "brovik: --value obligatorio\n", 1},
      {with({"fill", "--text", "x"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"fill", "--selector", "#a"}), "", "brovik: --text obligatorio\n", 1},
      {with({"check"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"uncheck"}), "", "brovik: --selector obligatorio\n", 1},
      {with({"upload", "--selector", "#f"}), "", "brovik: --file obligatorio\n", 1},
      {with({"wait-text"}), "", "brovik: --text obligatorio\n", 1},
      {with({"wait-js"}), "", "brovik: --js obligatorio\n", 1},
  });
}

// Values the new subcommands refuse before connecting: usage errors end
// with 2, an unknown key with 1 naming it.
TEST(Cli, BadValuesAreRefusedBeforeConnecting) {
  auto with = [](std::vector<std::string> a) {
    a.push_back("--port");
    a.push_back(kDeadPort);
    return a;
  };
  const std::string papers = "brovik: --paper debe ser letter, legal, tabloid, a3, a4 o a5";
  check({
      {with({"pdf", "--out", "x.pdf", "--paper", "A6"}), "", papers + " (no \"A6\")\n", 2},
      {with({"pdf", "--out", "x.pdf", "--paper="}), "", papers + " (no \"\")\n", 2},
      {with({"pdf", "--out", "x.pdf", "--scale", "0.09"}), "", "brovik: --scale debe estar entre 0.1 y 2 (no 0.09)\n", 2},
      {with({"pdf", "--out", "x.pdf", "--scale", "2.5"}), "", "brovik: --scale debe estar entre 0.1 y 2 (no 2.5)\n", 2},
      {with({"get-cookies", "--format", "text"}), "", "brovik: --format debe ser json o netscape (no \"text\")\n", 2},
      {with({"delete-cookies", "--all", "--name", "a"}), "",
       "brovik: --all no se combina con --name, --domain, --path ni --url\n", 2},
      {with({"press", "--key", "Nada"}), "", "brovik: press: tecla \"Nada\" desconocida\n", 1},
      {with({"press", "--key", "Hyper+a"}), "", "brovik: press: modificador \"Hyper\" desconocido\n", 1},
      {with({"press", "--key", "Control+"}), "", "brovik: press: tecla \"\" desconocida\n", 1},
      {with({"click", "--selector", "a", "--dialog", "maybe"}), "",
       "brovik: --dialog \"maybe\" invalido (accept o dismiss)\n", 2},
      {with({"batch", "--dialog", "Accept"}), "", "brovik: --dialog \"Accept\" invalido (accept o dismiss)\n", 2},
      {with({"dialog"}), "", "brovik: dialog: --accept o --dismiss (uno de los dos)\n", 2},
      {with({"dialog", "--accept", "--dismiss"}), "", "brovik: dialog: --accept o --dismiss (uno de los dos)\n", 2},
      {with({"dialog", "--dismiss", "--text", "x"}), "", "brovik: dialog: --text va con --accept\n", 2},
      {with({"screenshot", "--out", "x.png", "--width", "400"}), "", "brovik: --width y --height van juntos\n", 2},
      {with({"screenshot", "--out", "x.png", "--height", "400"}), "", "brovik: --width y --height van juntos\n", 2},
      {with({"screenshot", "--out", "x.png", "--width", "0", "--height", "300"}), "",
       "brovik: --width y --height deben ser enteros positivos\n", 2},
      {with({"screenshot", "--out", "x.png", "--width", "400", "--height", "-3"}), "",
       "brovik: --width y --height deben ser enteros positivos\n", 2},
      {with({"screenshot", "--out", "x.png", "--selector", "#a", "--full-page"}), "",
       "brovik: --selector y --full-page no se combinan\n", 2},
      // The page settings, on any page subcommand, batch and emulate.
      {with({"evaluate", "--js", "1", "--viewport", "390"}), "",
       "brovik: --viewport debe ser ANCHOxALTO o ANCHOxALTO@ESCALA (no \"390\")\n", 2},
      {with({"get-html", "--header", "X-A"}), "", "brovik: --header debe ser \"Nombre: valor\" (no \"X-A\")\n", 2},
      {with({"batch", "--throttle", "5g"}), "",
       "brovik: --throttle debe ser slow3g, fast3g o LATENCIA_MS,BAJADA_KBITS,SUBIDA_KBITS (no \"5g\")\n", 2},
      {with({"emulate"}), "",
       "brovik: emulate: ningun ajuste (--viewport, --device, --user-agent, --header, --block...)\n", 2},
      {{"list-tabs", "--auto-connect", "--port", "1"}, "", "brovik: --auto-connect no se combina con --host, --port ni --ws\n", 2},
      {{"evaluate", "--js", "1", "--auto-connect", "--ws", "ws://h/"}, "",
       "brovik: --auto-connect no se combina con --host, --port ni --ws\n", 2},
      {with({"console", "--format", "xml"}), "", "brovik: --format debe ser text o json (no \"xml\")\n", 2},
      {with({"console", "--fail-on", "info"}), "", "brovik: --fail-on debe ser error o warning (no \"info\")\n", 2},
      {with({"console", "--since-start"}), "", "brovik: --since-start solo vale dentro de batch\n", 2},
      {with({"state"}), "", "brovik: state: falta la operacion: save (--out) o load (--file)\n", 2},
      {with({"state", "keep"}), "", "brovik: state: falta la operacion: save (--out) o load (--file), no \"keep\"\n", 2},
      {with({"state", "save"}), "", "brovik: --out obligatorio\n", 1},
      {with({"state", "save", "--out", "x", "extra"}), "", "brovik: state: argumento inesperado: \"extra\"\n", 2},
      {with({"state", "save", "--file", "x"}), "", "brovik: state save: --file es de load (el destino es --out)\n", 2},
      {with({"state", "load"}), "", "brovik: --file obligatorio\n", 1},
      {with({"state", "load", "--file", "/nonexistent/x"}), "",
       "brovik: state: open /nonexistent/x: no such file or directory\n", 1},
      {with({"wait-url"}), "", "brovik: wait-url: uno de --match o --regex\n", 2},
      {with({"click", "--selector", "a", "--button", "top"}), "",
       "brovik: click: --button debe ser left, right o middle (no \"top\")\n", 2},
      {with({"click", "--selector", "a", "--position", "3"}), "", "brovik: click: --position debe ser X,Y (no \"3\")\n", 2},
      {with({"click", "--selector", "a", "--modifiers", "Control+a"}), "",
       "brovik: click: --modifiers: modificador \"a\" desconocido\n", 2},
      {with({"scroll"}), "", "brovik: scroll: --selector, --by o --to\n", 2},
      {with({"scroll", "--by", "1,2", "--to", "top"}), "", "brovik: scroll: --by y --to no se combinan\n", 2},
      {with({"scroll", "--to", "middle"}), "", "brovik: scroll: --to debe ser top o bottom (no \"middle\")\n", 2},
      {with({"wait-url", "--match", "*", "--regex", "x"}), "", "brovik: wait-url: uno de --match o --regex\n", 2},
      {with({"upload", "--selector", "#f", "--file", "/nada/de/esto"}), "",
       "brovik: upload: archivo \"/nada/de/esto\": no such file or directory\n", 2},
  });
}

// A subcommand that takes --ref in place of --selector never lists
// --selector as required without saying so: every subcommand of the usage
// text is asked.
TEST(Cli, SelectorThatARefReplacesIsNotMarkedRequired) {
  size_t checked = 0;
  for (size_t at = kUsage.find("Subcomandos:\n"); at != std::string::npos;) {
    at = kUsage.find("\n  ", at);
    if (at == std::string::npos || kUsage.compare(at + 3, 1, " ") == 0) break;
    std::string word = kUsage.substr(at + 3, kUsage.find(' ', at + 3) - at - 3);
    at++;
    RunResult r = runBrovik({word, "-h"});
    if (r.err.find("\n  -ref string\n") == std::string::npos) continue;
    size_t sel = r.err.find("\n  -selector string\n    \t");
    ASSERT_NE(sel, std::string::npos) << word;
    std::string help = r.err.substr(sel + 25, r.err.find('\n', sel + 25) - sel - 25);
    EXPECT_FALSE(help.ends_with("(obligatorio)")) << word << ": " << help;
    checked++;
  }
  // click, hover, select, fill, check, uncheck, upload, scroll, type,
  // press, wait-element, screenshot, at least.
  EXPECT_GE(checked, 12u);
}

// Every subcommand's listing, as its help shows it.
TEST(Cli, Listings) {
  const std::string hostPort =
      "  -host string\n    \thost CDP (default \"localhost\")\n  -port int\n    \tpuerto CDP (default 9222)\n";
  const std::string conn = hostPort + kTargetFlag;
  struct L {
    std::string word;
    std::string body;
  } listings[] = {
      {"launch",
       "  -bind-address string\n    \tvalor para --remote-debugging-address (ej. 0.0.0.0 para WSL\xe2\x86\x92Windows)\n"
       "  -chrome-path string\n    \truta a chrome.exe (auto si vacio)\n"
       "  -extra-arg value\n    \tflag adicional pasado tal cual a chrome (repetible)\n"
       "  -grid string\n    \tURL http:// de un Selenium Grid: crea alli la sesion e imprime \"session=ID ws=URL\"\n"
       "  -grid-timeout int\n    \tlimite de espera de --grid en segundos (default 60)\n"
       "  -headless\n    \tmodo headless (--headless=new)\n"
       "  -port int\n    \tpuerto remote-debugging (default 9222)\n"
       "  -user-data-dir string\n    \tdirectorio de profile (default /tmp/chrome-cdp-profile)\n"},
      {"evaluate", "  -host string\n    \thost CDP (default \"localhost\")\n"
                   "  -js string\n    \texpresion JavaScript (obligatorio)\n"
                   "  -json\n    \timprimir el resultado como JSON exacto (JSON.stringify de la pagina)\n"
                   "  -port int\n    \tpuerto CDP (default 9222)\n" +
                       kTargetFlag + kWsFlag},
      {"wait-load", conn + "  -timeout int\n    \ttimeout en segundos (default 30)\n" + kWsFlag},
      {"wait-element", hostPort + kRefFlag + "  -selector string\n    \tselector CSS (obligatorio salvo con --ref)\n" + kTargetFlag +
                           "  -timeout int\n    \ttimeout en segundos (default 10)\n" + kWsFlag},
      {"click", "  -button string\n    \tboton: left, right o middle (default \"left\")\n"
                "  -count int\n    \tclicks seguidos (2 = doble click) (default 1)\n" +
                    kDialogFlag + hostPort.substr(0, hostPort.find("  -port")) +
                    "  -modifiers string\n    \tteclas pulsadas durante el click (Control+Shift)\n"
                    "  -port int\n    \tpuerto CDP (default 9222)\n"
                    "  -position string\n    \tpunto X,Y desde la esquina superior izquierda del elemento, dentro "
                    "del borde (vacio = el centro)\n" + kRefFlag +
                    "  -selector string\n    \tselector CSS (obligatorio salvo con --ref)\n" + kSettleFlag +
                    kTargetFlag + kActionTimeout + kWsFlag},
      {"type", kDialogFlag + hostPort + kRefFlag + "  -selector string\n    \tselector CSS del elemento a enfocar antes\n" +
                   kSettleFlag + kTargetFlag + "  -text string\n    \ttexto a escribir (obligatorio)\n" + kActionTimeout + kWsFlag},
      {"screenshot",
       "  -annotate\n    \trotular cada elemento con ref (las de snapshot) en la imagen\n"
       "  -format string\n    \tformato: png|jpeg (default \"png\")\n"
       "  -full-page\n    \tcapturar pagina completa\n"
       "  -height int\n    \talto del viewport en pixeles CSS para esta captura (con --width)\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -out string\n    \tarchivo destino (.png o .jpg). Obligatorio.\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n"
       "  -quality int\n    \tcalidad JPEG 1-100 (default 80)\n" + kRefFlag +
           "  -selector string\n    \tcapturar solo el elemento de este selector CSS\n" +
           kTargetFlag + kActionTimeout +
           "  -width int\n    \tancho del viewport en pixeles CSS para esta captura (con --height)\n" + kWsFlag},
      {"set-cookie",
       "  -domain string\n    \tdominio cookie (obligatorio)\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -http-only\n    \tmarca HttpOnly (default true)\n"
       "  -name string\n    \tnombre cookie (obligatorio)\n"
       "  -path string\n    \tpath (default \"/\")\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n" +
           kTargetFlag + "  -value string\n    \tvalor cookie (obligatorio)\n" + kWsFlag},
      {"find-by-text",
       "  -case-sensitive\n    \tcomparacion case-sensitive\n"
       "  -exact\n    \tmatch exacto vs substring\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n"
       "  -tag string\n    \tfiltrar por tag (button, a, ...)\n" +
           kTargetFlag + "  -text string\n    \ttexto a localizar (obligatorio)\n" + kWsFlag},
      {"click-text",
       "  -case-sensitive\n    \tcase-sensitive\n" + kDialogFlag +
           "  -exact\n    \tmatch exacto\n"
           "  -host string\n    \thost CDP (default \"localhost\")\n"
           "  -port int\n    \tpuerto CDP (default 9222)\n" +
           kSettleFlag + "  -tag string\n    \tfiltrar por tag\n" +
           kTargetFlag + "  -text string\n    \ttexto a clickar (obligatorio)\n" + kActionTimeout + kWsFlag},
      {"har-record",
       "  -content\n    \tincluir el cuerpo de cada respuesta en content.text\n"
       "  -content-max int\n    \tbytes maximos por cuerpo incluido (mayores quedan sin texto) (default 1048576)\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -load-timeout int\n    \ttimeout en segundos para wait-load (default 20)\n"
       "  -out string\n    \tarchivo destino (vacio = stdout)\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n"
       "  -settle-ms int\n    \tms a esperar tras la accion para eventos trailing (default 1500)\n" +
           kTargetFlag + "  -url string\n    \tURL a navegar mientras se graba (vacio = graba sin navegar)\n" +
           kWsFlag},
      {"list-tabs",
       "  -contexts\n    \tmostrar el contexto de navegador de cada target (JSON: browserContextId; texto: quinta "
       "columna)\n"
       "  -format string\n    \tjson|text (default \"json\")\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n"
       "  -type string\n    \tfiltrar por type (page|iframe|service_worker|...)\n" +
           kWsFlag},
      {"new-tab", "  -host string\n    \thost CDP (default \"localhost\")\n"
                  "  -isolated\n    \ten un contexto de navegador nuevo (cookies y storage propios)\n"
                  "  -port int\n    \tpuerto CDP (default 9222)\n"
                  "  -url string\n    \tURL inicial (vacio = about:blank)\n" +
                      kWsFlag},
      {"close-tab", "  -host string\n    \thost CDP (default \"localhost\")\n"
                    "  -id string\n    \tid de la pesta\xc3\xb1" "a (obligatorio)\n"
                    "  -port int\n    \tpuerto CDP (default 9222)\n" +
                        kWsFlag},
      {"activate-tab", "  -host string\n    \thost CDP (default \"localhost\")\n"
                       "  -id string\n    \tid de la pesta\xc3\xb1" "a (obligatorio)\n"
                       "  -port int\n    \tpuerto CDP (default 9222)\n" +
                           kWsFlag},
      {"pdf", hostPort.substr(0, hostPort.find("  -port")) +
                  "  -landscape\n    \torientacion horizontal\n"
                  "  -out string\n    \tarchivo destino (.pdf). Obligatorio.\n"
                  "  -paper string\n    \tpapel: letter|legal|tabloid|a3|a4|a5 (default \"letter\")\n"
                  "  -port int\n    \tpuerto CDP (default 9222)\n"
                  "  -print-background\n    \timprimir fondos (colores e imagenes de fondo)\n"
                  "  -scale float\n    \tescala de la pagina, 0.1-2 (default 1)\n" +
                  kTargetFlag + kWsFlag},
      {"get-cookies", "  -format string\n    \tjson|netscape (default \"json\")\n" + hostPort + kTargetFlag +
                          "  -url value\n    \tURL cuyas cookies leer (repetible; sin ella, las de la pagina)\n" +
                          kWsFlag},
      {"delete-cookies",
       "  -all\n    \tborrar todas las cookies del navegador\n"
       "  -domain string\n    \tsolo las de este dominio\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -name string\n    \tnombre de las cookies a borrar (obligatorio salvo con --all)\n"
       "  -path string\n    \tsolo las de este path\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n" +
           kTargetFlag +
           "  -url string\n    \tsolo las que se enviarian a esta URL (sin --url ni --domain: la de la pagina)\n" +
           kWsFlag},
      {"press", kDialogFlag +
                    "  -down string\n    \ttecla a dejar pulsada hasta --up o el final (Shift, ControlLeft, "
                    "Digit5...)\n" +
                    hostPort.substr(0, hostPort.find("  -port")) +
                    "  -key string\n    \ttecla (Enter, Tab, F1, a...) con modificadores opcionales (Control+a) "
                    "(obligatorio)\n"
                    "  -port int\n    \tpuerto CDP (default 9222)\n" + kRefFlag +
                    "  -selector string\n    \tselector CSS del elemento a enfocar antes\n" + kSettleFlag +
                    kTargetFlag + kActionTimeout + "  -up string\n    \ttecla a soltar (la que --down dejo pulsada)\n" +
                    kWsFlag},
      {"snapshot", "  -depth int\n    \tniveles de anidamiento como maximo (0 = todos)\n"
                   "  -diff string\n    \timprimir solo lo que cambio desde el esquema guardado en este archivo (diff "
                   "unificado)\n"
                   "  -format string\n    \tformato de salida: text|json (default \"text\")\n"
                   "  -host string\n    \thost CDP (default \"localhost\")\n"
                   "  -interactive\n    \tsolo lo accionable (enlaces, botones, campos...)\n"
                   "  -max-chars int\n    \tcaracteres como maximo del texto (0 = sin limite)\n"
                   "  -port int\n    \tpuerto CDP (default 9222)\n"
                   "  -selector string\n    \tsolo el subarbol del elemento de este selector CSS\n" +
                       kTargetFlag + kWsFlag},
      {"hover", hostPort + kRefFlag + "  -selector string\n    \tselector CSS (obligatorio salvo con --ref)\n" + kSettleFlag + kTargetFlag +
                    kActionTimeout + kWsFlag},
      {"select", hostPort.substr(0, hostPort.find("  -port")) +
                     "  -index int\n    \tposicion de la opcion a elegir desde 0 (se combina con --value y --label)\n"
                     "  -label value\n    \tetiqueta (texto) de la opcion a elegir (repetible; se combina con --value e --index)\n"
                     "  -port int\n    \tpuerto CDP (default 9222)\n" +
                     kRefFlag + "  -selector string\n    \tselector CSS del <select> (obligatorio salvo con --ref)\n" + kSettleFlag +
                     kTargetFlag + kActionTimeout +
                     "  -value value\n    \tvalor de la opcion a elegir (obligatorio; repetible en un select multiple)\n" +
                     kWsFlag},
      {"batch",
       kDialogFlag + "  -file string\n    \tarchivo de lineas (vacio = stdin)\n"
       "  -host string\n    \thost CDP (default \"localhost\")\n"
       "  -keep-going\n    \tseguir tras una linea que falla\n"
       "  -port int\n    \tpuerto CDP (default 9222)\n"
       "  -results string\n    \tjsonl: un objeto JSON por linea con su estado, salida y mensajes\n" +
           kTargetFlag + kWsFlag},
      {"close-session",
       "  -grid string\n    \tURL http:// del Selenium Grid (obligatorio)\n"
       "  -session string\n    \tid de la sesion, como lo imprime launch --grid (obligatorio)\n"},
      {"dialog", "  -accept\n    \taceptar el dialogo\n  -dismiss\n    \tdescartar el dialogo\n" + conn +
                     "  -text string\n    \trespuesta a un prompt (con --accept)\n" + kWsFlag},
      {"console",
       "  -fail-on string\n    \tterminar con estado 1 si hay mensajes de ese nivel o mas graves: error|warning\n"
       "  -format string\n    \ttext|json (default \"text\")\n" +
           hostPort.substr(0, hostPort.find("  -port")) +
           "  -load-timeout int\n    \ttimeout en segundos de la navegacion y la carga (default 20)\n"
           "  -port int\n    \tpuerto CDP (default 9222)\n"
           "  -settle-ms int\n    \tms a seguir escuchando tras la carga (o sin --url) (default 1500)\n"
           "  -since-start\n    \ten batch: todo lo registrado desde que batch conecto\n" +
           kTargetFlag + "  -url string\n    \tURL a navegar mientras se escucha (vacio = solo escuchar)\n" + kWsFlag},
      {"emulate", conn + kWsFlag},
      {"state",
       "  -file string\n    \tload: archivo a restaurar\n" + hostPort.substr(0, hostPort.find("  -port")) +
           "  -out string\n    \tsave: archivo destino (se escribe entero, modo 0600)\n"
           "  -port int\n    \tpuerto CDP (default 9222)\n" +
           kTargetFlag + kWsFlag},
  };
  for (const auto& l : listings) {
    RunResult r = runBrovik({l.word, "-h"});
    // Every subcommand that connects takes --auto-connect; the page ones
    // and batch the page settings too.
    const bool connects = l.word != "launch" && l.word != "close-session";
    const bool tab = l.word == "list-tabs" || l.word == "new-tab" || l.word == "close-tab" || l.word == "activate-tab";
    // The element subcommands take the query flags; select's label is
    // --field-label, its --label naming the option.
    std::string query;
    for (const char* w : {"click", "type", "wait-element", "screenshot", "press", "hover"}) {
      if (l.word == w) query = "label";
    }
    if (l.word == "select") query = "field-label";
    // The page subcommands that work in a frame's document take --frame.
    bool frame = false;
    for (const char* w : {"click", "type", "wait-element", "screenshot", "press", "hover", "select", "evaluate",
                          "get-html", "find-by-text", "click-text", "wait-text", "wait-js", "snapshot", "fill", "check",
                          "uncheck", "upload", "scroll", "focus", "blur", "drag", "download", "mouse"}) {
      if (l.word == w) frame = true;
    }
    EXPECT_EQ(r.err, "Usage of " + l.word + ":\n" + (connects ? withShared(l.body, !tab, query, frame) : l.body))
        << l.word;
    EXPECT_EQ(r.out, "") << l.word;
    EXPECT_EQ(r.status, 0) << l.word;
  }
}

}  // namespace
}  // namespace brovik::e2e
