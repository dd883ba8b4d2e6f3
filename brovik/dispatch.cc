#include "brovik/dispatch.h"

#include <array>
#include <cerrno>
#include <vector>

#include "brovik/describe.h"
#include "functions/support/error.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

constexpr Subcommand kSubcommands[] = {
    {"launch", cmdLaunch, "Lanza Chrome con --remote-debugging-port. Imprime \"pid=N port=M\".", false},
    {"navigate", cmdNavigate, "Page.navigate a la URL indicada."},
    {"get-html", cmdGetHTML, "Imprime document.documentElement.outerHTML por stdout."},
    {"screenshot", cmdScreenshot, "Page.captureScreenshot a archivo (--out)."},
    {"evaluate", cmdEvaluate, "Runtime.evaluate de la expresion (--js). Resultado por stdout."},
    {"click", cmdClick, "Click en selector CSS (--selector)."},
    {"type", cmdType, "Escribe texto en elemento activo (--text)."},
    {"wait-load", cmdWaitLoad, "Espera document.readyState=='complete' (--timeout segundos)."},
    {"wait-element", cmdWaitElement, "Espera selector CSS (--selector, --timeout)."},
    {"set-cookie", cmdSetCookie, "Network.setCookie (--name, --value, --domain, [--path], [--http-only])."},
    {"find-by-text", cmdFindByText,
     "Localiza elemento por innerText (--text, [--tag], [--exact], [--case-sensitive]). Imprime selector CSS."},
    {"click-text", cmdClickText, "find-by-text + click. Mismos flags que find-by-text."},
    {"har-record", cmdHarRecord,
     "Captura trafico HTTP/WS durante navegacion. (--url, --out, [--settle-ms]). Output HAR 1.2 JSON."},
    {"list-tabs", cmdListTabs, "Lista pesta\u00f1as/targets de la instancia. Salida JSON o tabla con --format=text."},
    {"new-tab", cmdNewTab, "Abre pesta\u00f1a nueva (--url opcional). Imprime el id."},
    {"close-tab", cmdCloseTab, "Cierra pesta\u00f1a por id (--id)."},
    {"activate-tab", cmdActivateTab, "Pone pesta\u00f1a en foreground (--id)."},
    {"pdf", cmdPdf, "Page.printToPDF a archivo (--out, [--landscape], [--paper], [--scale])."},
    {"get-cookies", cmdGetCookies, "Imprime las cookies de la pagina ([--url]..., [--format json|netscape])."},
    {"delete-cookies", cmdDeleteCookies, "Borra cookies (--name, [--domain], [--path], [--url]) o todas (--all)."},
    {"press", cmdPress, "Pulsa una tecla en el elemento activo (--key, ej. Enter, Control+a)."},
    {"hover", cmdHover, "Mueve el raton al centro del selector CSS (--selector)."},
    {"select", cmdSelect, "Elige la opcion de un <select> por valor (--selector, --value)."},
    {"batch", cmdBatch, "Ejecuta subcomandos, uno por linea (stdin o --file), sobre una sola sesion.", false},
    {"close-session", cmdCloseSession, "Cierra una sesion de Selenium Grid (--grid, --session).", false},
    {"dialog", cmdDialog, "Responde al dialogo JS abierto (--accept o --dismiss, [--text] para un prompt)."},
    {"console", cmdConsole,
     "Imprime lo que la pagina registra: consola, excepciones, red ([--url], [--format], [--fail-on])."},
    {"emulate", cmdEmulate, "Aplica ajustes de pagina (--viewport, --device, --header...); en batch duran hasta el final."},
    {"state", cmdState, "Guarda (save --out) o restaura (load --file) cookies y storage de la pagina.", true, "save load"},
    {"snapshot", cmdSnapshot,
     "Esquema de accesibilidad de la pagina, con refs para --ref ([--interactive], [--format json])."},
    {"wait-text", cmdWaitText, "Espera un texto visible (--text, [--timeout])."},
    {"wait-url", cmdWaitURL, "Espera que la URL coincida (--match GLOB o --regex R, [--timeout])."},
    {"wait-js", cmdWaitJS, "Espera que la expresion sea verdadera (--js, [--timeout])."},
    {"wait-network-idle", cmdWaitNetworkIdle, "Espera a que la red quede inactiva ([--idle-ms], [--timeout])."},
    {"fill", cmdFill, "Reemplaza el contenido de un campo editable (--selector, --text)."},
    {"check", cmdCheck, "Marca una casilla, radio o switch (--selector)."},
    {"uncheck", cmdUncheck, "Desmarca una casilla o switch (--selector)."},
    {"upload", cmdUpload, "Sube archivos a un <input type=file> (--selector, --file)."},
    {"scroll", cmdScroll, "Desplaza la pagina o un elemento (--selector, --by DX,DY o --to top|bottom)."},
    {"back", cmdBack, "Vuelve a la pagina anterior del historial y espera su carga ([--timeout])."},
    {"forward", cmdForward, "Avanza a la pagina siguiente del historial y espera su carga ([--timeout])."},
    {"reload", cmdReload, "Recarga la pagina y espera su carga ([--hard] sin cache, [--timeout])."},
    {"focus", cmdFocus, "Pone el foco en un elemento (--selector o --ref)."},
    {"blur", cmdBlur, "Quita el foco del elemento activo (o del indicado con --selector o --ref)."},
    {"mouse", cmdMouse, "Mueve el raton (move X,Y), pulsa o suelta un boton (down, up) o gira la rueda (wheel DX,DY).",
     true, "move down up wheel"},
    {"drag", cmdDrag, "Arrastra un elemento (--selector) y lo suelta sobre otro (--to-selector)."},
    {"download", cmdDownload, "Click que descarga un archivo (--selector, [--out-dir]). Imprime su ruta."},
    {"requests", cmdRequests, "Lista las peticiones de la pagina, una por linea ([--url], [--filter], [--format])."},
    {"mcp", cmdMcp, "Servidor MCP por stdin/stdout: los subcomandos como herramientas, sobre una sola sesion.", false},
};

// The manual page takes its title from this first line: what follows the dash with a space on each
// side, here "control de Chrome via CDP".
constexpr std::string_view kUsageHead =
    "brovik \u2014 control de Chrome via CDP\n"
    "\n"
    "Subcomandos:\n";

// The manual page finds its examples by the "Ejemplos:" line and reads on while lines start with
// two spaces, so renaming that heading or indenting less drops examples there.
constexpr std::string_view kUsageTail =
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

// The subcommands about brovik itself, after the browser ones.
constexpr Subcommand kToolSubcommands[] = {
    {"version", cmdVersion, "Imprime la version de brovik (tambien --version)."},
    {"completion", cmdCompletion, "Imprime el script de completado para la shell (bash, zsh o fish).", false,
     "bash zsh fish"},
};

// Reports a failed write of standard output once; a reader that went away
// (a closed pipe) is not an error of ours and is not reported.
int checkOutput(Output& out, Output& err, int status) {
  static bool reported = false;
  // The flush stands first so that it runs on every call, even after a failure was reported.
  if (out.flush() || reported) return status;
  reported = true;
  // A closed pipe still sets reported, so the command's own status stands here and in later calls.
  if (out.error() == EPIPE) return status;
  err.write("brovik: escribir salida: " + errnoError(out.error()).message() + "\n");
  err.flush();
  return 1;
}

// The whole table and the usage text are made when brovik is compiled:
// a call that only prints them builds nothing at start-up.
constexpr auto kAllSubcommands = [] {
  std::array<Subcommand, std::size(kSubcommands) + std::size(kToolSubcommands)> all{};
  size_t n = 0;
  for (const auto& s : kSubcommands) all[n++] = s;
  for (const auto& s : kToolSubcommands) all[n++] = s;
  return all;
}();

// One line of the usage text: the word padded to 14 columns (a longer
// one takes one blank), then the summary.
constexpr size_t kUsageColumn = 14;

template <typename Put>
constexpr void putUsage(Put&& put) {
  put(kUsageHead);
  for (const auto& s : kAllSubcommands) {
    put("  ");
    put(s.word);
    for (size_t pad = s.word.size() < kUsageColumn ? kUsageColumn - s.word.size() : 1; pad > 0; pad--) put(" ");
    put(s.summary);
    put("\n");
  }
  put(kUsageTail);
}

constexpr size_t kUsageSize = [] {
  size_t n = 0;
  putUsage([&](std::string_view s) { n += s.size(); });
  return n;
}();

constexpr auto kUsage = [] {
  std::array<char, kUsageSize> text{};
  size_t n = 0;
  putUsage([&](std::string_view s) {
    for (char c : s) text[n++] = c;
  });
  return text;
}();

}  // namespace

std::span<const Subcommand> subcommands() { return kAllSubcommands; }

std::string_view usageText() { return {kUsage.data(), kUsage.size()}; }

int runCommand(Output& out, Output& err, Link* link, std::span<const std::string> words) {
  // Usage error is the starting value: no words, an unknown word and a word refused in a batch all
  // leave it at 2.
  int status = 2;
  std::string_view word = words.empty() ? std::string_view() : std::string_view(words[0]);
  // Only the lookup word changes; the handler gets the words after the first either way.
  if (word == "--version") word = "version";
  if (words.empty()) {
    err.write(usageText());
  } else if (word == "-h" || word == "help" || word == "--help") {
    if (link) {
      err.write(fmt::format("brovik: {} no se admite dentro de batch\n", word));
    } else {
      out.write(usageText());
      status = 0;
    }
  } else {
    const Subcommand* sub = nullptr;
    for (const auto& s : subcommands()) {
      // There is no break, so with two rows for one word the later would win.
      if (s.word == word) sub = &s;
    }
    if (!sub) {
      // Results still buffered go out ahead of the message, so the two streams keep their order on
      // a terminal.
      out.flush();
      // A batch names the word alone: the usage text for every such line
      // would bury the other lines' messages.
      if (link) {
        err.write(fmt::format("brovik: subcomando desconocido: {}\n", quote(word)));
      } else {
        err.write(fmt::format("unknown subcommand: {}\n\n{}", word, usageText()));
      }
    } else if (link && !sub->inBatch) {
      out.flush();
      err.write(fmt::format("brovik: {} no se admite dentro de batch\n", word));
    } else {
      Ctx ctx(out, err, link);
      ctx.inBatch = link != nullptr;
      // The handler sees only its arguments, and its status passes through finish before it counts
      // as the command's.
      status = ctx.finish(sub->handler(ctx, words.subspan(1)));
    }
  }
  err.flush();
  return checkOutput(out, err, status);
}

}  // namespace brovik
