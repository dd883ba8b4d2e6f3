/*
 * Chooses an option of a select element by its value, with one script evaluated in the page whose
 * short answer becomes a Status. Finding, checking and setting share that single script, so no
 * other page script runs between the checks and the change. The first option with the value
 * decides: if it is disabled, a later duplicate is not tried. Setting selectedIndex fires no
 * events by itself, so the script dispatches input and then change.
 */
#include <string>

#include <fmt/format.h>

#include "functions/page/input.h"
#include "functions/page/evaluate.h"
#include "functions/support/quote.h"

namespace brovik {

Status CdpSelectOption(CDPConn* conn, std::string_view selector, std::string_view value) {
  if (!conn) return fail("cdp select: conexion nula");
  // Selector and value enter the script only as string literals. The
  // answer says what happened: null (no element), "tag:<name>" (not a
  // select), "disabled", "option-disabled", "none" (no such option),
  // "same" (already chosen) or "ok".
  std::string script =
      "(function(){var el=document.querySelector(" + jsQuote(selector) +
      ");if(!el)return null;"
      "if(!(el instanceof HTMLSelectElement))return 'tag:'+el.tagName.toLowerCase();"
      "if(el.matches(':disabled'))return 'disabled';"
      "var os=el.options;for(var i=0;i<os.length;i++){var o=os[i];if(o.value!==" +
      jsQuote(value) +
      ")continue;"
      "if(o.matches(':disabled'))return 'option-disabled';"
      "if(el.selectedIndex===i&&el.selectedOptions.length===1)return 'same';"
      "el.selectedIndex=i;"
      "el.dispatchEvent(new Event('input',{bubbles:true,composed:true}));"
      "el.dispatchEvent(new Event('change',{bubbles:true}));"
      "return 'ok';}return 'none';})()";
  auto answer = CdpEvaluate(conn, script);
  if (!answer) return fail(fmt::format("cdp select: elegir en {}: ", quote(selector)), answer.error());
  std::string_view a = answer->str();
  // "same" succeeds without any event, since nothing changed. A multiple select with further
  // options chosen is not "same": it is set again, which leaves only this option.
  if (a == "ok" || a == "same") return {};
  if (a == "null" || a == "<nil>") {
    return fail(fmt::format("cdp select: elemento {} no encontrado en el DOM", quote(selector)));
  }
  // The four characters of "tag:" are cut for the message: "tag:div" names <div>.
  if (a.starts_with("tag:")) {
    return fail(fmt::format("cdp select: elemento {} no es un select (es <{}>)", quote(selector), a.substr(4)));
  }
  if (a == "disabled") return fail(fmt::format("cdp select: el select {} esta deshabilitado", quote(selector)));
  if (a == "option-disabled") {
    return fail(fmt::format("cdp select: la opcion con valor {} de {} esta deshabilitada", quote(value), quote(selector)));
  }
  if (a == "none") {
    return fail(fmt::format("cdp select: el select {} no tiene opcion con valor {}", quote(selector), quote(value)));
  }
  return fail(fmt::format("cdp select: respuesta inesperada {}", quote(a)));
}

}  // namespace brovik
