// list-tabs, new-tab, close-tab and activate-tab.

#include "brovik/cli.h"

namespace brovik {

void cmdListTabs(Args args) {
  FlagSet fs("list-tabs");
  auto conn = addConnFlags(fs);
  auto* format = fs.String("format", "json", "json|text");
  auto* type = fs.String("type", "", "filtrar por type (page|iframe|service_worker|...)");
  parseFlags(fs, args);
  (void)conn, (void)format, (void)type;
  dieF("list-tabs: no implementado todavia");
}

void cmdNewTab(Args args) {
  FlagSet fs("new-tab");
  auto conn = addConnFlags(fs);
  auto* url = fs.String("url", "", "URL inicial (vacio = about:blank)");
  parseFlags(fs, args);
  (void)conn, (void)url;
  dieF("new-tab: no implementado todavia");
}

void cmdCloseTab(Args args) {
  FlagSet fs("close-tab");
  auto conn = addConnFlags(fs);
  auto* id = fs.String("id", "", "id de la pesta\u00f1a (obligatorio)");
  parseFlags(fs, args);
  if (id->empty()) dieF("--id obligatorio");
  (void)conn;
  dieF("close-tab: no implementado todavia");
}

void cmdActivateTab(Args args) {
  FlagSet fs("activate-tab");
  auto conn = addConnFlags(fs);
  auto* id = fs.String("id", "", "id de la pesta\u00f1a (obligatorio)");
  parseFlags(fs, args);
  if (id->empty()) dieF("--id obligatorio");
  (void)conn;
  dieF("activate-tab: no implementado todavia");
}

}  // namespace brovik
