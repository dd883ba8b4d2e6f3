/*
 * Evaluates a script in the page with Runtime.evaluate and gives its result as text. A string
 * result is not copied: the reply document moves into the returned EvalText along with a view of
 * the string. Other values are formatted into an owned string. A lost command, a script exception
 * or a reply without a result object becomes an error.
 */
#include "functions/browser/cdp_evaluate.h"

#include <fmt/format.h>

#include "functions/support/text_form.h"

namespace brovik {

EvalText EvalText::owned(std::string s) {
  EvalText t;
  t.owned_ = std::move(s);
  return t;
}

EvalText EvalText::inDoc(JsonDoc doc, std::string_view text) {
  EvalText t;
  t.inDoc_ = true;
  t.doc_ = std::move(doc);
  t.view_ = text;
  return t;
}

Result<EvalText> CdpEvaluate(CDPConn* conn, std::string_view expression, Deadline deadline) {
  if (!conn) return fail("cdp evaluate: conexion nula");
  JsonValue params = JsonValue::object({
      {"expression", JsonValue::string(expression)},
      {"returnByValue", JsonValue::boolean(true)},
      {"awaitPromise", JsonValue::boolean(true)},
      {"userGesture", JsonValue::boolean(true)},
  });
  auto reply = conn->sendCDP("Runtime.evaluate", &params, deadline);
  if (!reply) return fail("cdp evaluate: ", reply.error());
  const JsonValue& r = reply->root;
  if (const JsonValue* ex = r.find("exceptionDetails"); ex && !ex->isNull()) {
    return fail(fmt::format("cdp evaluate: excepcion JS: {}", jsonStr(ex, "text")));
  }
  const JsonValue* result = jsonObj(&r, "result");
  if (!result) return fail(fmt::format("cdp evaluate: resultado inesperado: {}", textForm(r.isNull() ? JsonValue::object() : r)));
  if (const JsonValue* value = result->find("value")) {
    if (value->isString()) {
      // The view is taken before the reply moves; value and result point into that reply and are
      // not used afterwards.
      std::string_view text = value->asString();
      return EvalText::inDoc(std::move(*reply), text);
    }
    return EvalText::owned(textForm(*value));
  }
  // A script that yields undefined has no value member, so its text is "undefined".
  if (const JsonValue* type = result->find("type"); type && type->isString()) {
    return EvalText::owned(std::string(type->asString()));
  }
  return EvalText::owned("");
}

}  // namespace brovik
