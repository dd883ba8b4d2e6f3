// brovik: drives Chrome or Chromium over the DevTools Protocol, one
// subcommand per invocation.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "brovik/cli.h"

namespace brovik {
namespace {

constexpr std::string_view kUsage =
    "brovik \u2014 control de Chrome via CDP\n"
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
    "  find-by-text  Localiza elemento por innerText (--text, [--tag], [--exact], [--case-sensitive]). "
    "Imprime selector CSS.\n"
    "  click-text    find-by-text + click. Mismos flags que find-by-text.\n"
    "  har-record    Captura trafico HTTP/WS durante navegacion. (--url, --out, [--settle-ms]). "
    "Output HAR 1.2 JSON.\n"
    "  list-tabs     Lista pesta\u00f1as/targets de la instancia. Salida JSON o tabla con --format=text.\n"
    "  new-tab       Abre pesta\u00f1a nueva (--url opcional). Imprime el id.\n"
    "  close-tab     Cierra pesta\u00f1a por id (--id).\n"
    "  activate-tab  Pone pesta\u00f1a en foreground (--id).\n"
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

struct Subcommand {
  std::string_view word;
  void (*handler)(Args);
};

constexpr Subcommand kSubcommands[] = {
    {"launch", cmdLaunch},
    {"navigate", cmdNavigate},
    {"get-html", cmdGetHTML},
    {"screenshot", cmdScreenshot},
    {"evaluate", cmdEvaluate},
    {"click", cmdClick},
    {"type", cmdType},
    {"wait-load", cmdWaitLoad},
    {"wait-element", cmdWaitElement},
    {"set-cookie", cmdSetCookie},
    {"find-by-text", cmdFindByText},
    {"click-text", cmdClickText},
    {"har-record", cmdHarRecord},
    {"list-tabs", cmdListTabs},
    {"new-tab", cmdNewTab},
    {"close-tab", cmdCloseTab},
    {"activate-tab", cmdActivateTab},
};

void writeAll(FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }

int run(int argc, char** argv) {
  if (argc < 2) {
    writeAll(stderr, kUsage);
    return 2;
  }
  std::string_view word = argv[1];
  if (word == "-h" || word == "help" || word == "--help") {
    writeAll(stdout, kUsage);
    return 0;
  }
  for (const auto& sub : kSubcommands) {
    if (sub.word == word) {
      std::vector<std::string> args(argv + 2, argv + argc);
      sub.handler(args);
      return 0;
    }
  }
  std::string msg = "unknown subcommand: ";
  msg += word;
  msg += "\n\n";
  msg += kUsage;
  writeAll(stderr, msg);
  return 2;
}

}  // namespace
}  // namespace brovik

int main(int argc, char** argv) {
  // A closed pipe or socket shows up as a failed write, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // One malloc arena: the session's reader thread allocates little, and a
  // second arena costs a 64 MiB mapping and its set-up at every start.
  mallopt(M_ARENA_MAX, 1);
  brovik::exitNow(brovik::run(argc, argv));
}
