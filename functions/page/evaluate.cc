// Runtime.evaluate and the text form of its results.

#include "functions/page/evaluate.h"

#include <string>

#include <fmt/format.h>

#include "functions/page/evaluate_js.h"
#include "functions/support/text_form.h"

namespace brovik {
namespace {

// The browser's line for an exception ("Uncaught", "Uncaught (in promise)")
// followed by what was thrown: the first line of its description (the
// stack is left out), or for a primitive without one its value. Nothing is
// added when the line already ends with it.
std::string exceptionText(const JsonValue* details) {
  std::string text(jsonStr(details, "text"));
  const JsonValue* thrown = jsonObj(details, "exception");
  if (!thrown) return text;
  std::string cause;
  if (const JsonValue* d = thrown->find("description"); d && d->isString()) {
    std::string_view desc = d->asString();
    cause = desc.substr(0, desc.find('\n'));
  } else if (const JsonValue* v = thrown->find("value")) {
    cause = textForm(*v);
  } else if (std::string_view u = jsonStr(thrown, "unserializableValue"); !u.empty()) {
    cause = u;
  }
  if (cause.empty() || text == cause || text.ends_with(" " + cause)) return text;
  if (text.empty()) return cause;
  return text + " " + cause;
}

}  // namespace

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
  return evalAnswer(conn->sendCDP("Runtime.evaluate", &params, deadline));
}

Result<const JsonValue*> evalResult(const Result<JsonDoc>& reply) {
  if (!reply) return fail("cdp evaluate: ", reply.error());
  const JsonValue& r = reply->root;
  if (const JsonValue* ex = r.find("exceptionDetails"); ex && !ex->isNull()) {
    return fail(fmt::format("cdp evaluate: excepcion JS: {}", exceptionText(ex)));
  }
  const JsonValue* result = jsonObj(&r, "result");
  if (!result) return fail(fmt::format("cdp evaluate: resultado inesperado: {}", textForm(r.isNull() ? JsonValue::object() : r)));
  return result;
}

Result<EvalText> evalAnswer(Result<JsonDoc> reply) {
  auto found = evalResult(reply);
  if (!found) return std::unexpected(found.error());
  const JsonValue* result = *found;
  if (const JsonValue* value = result->find("value")) {
    if (value->isString()) {
      std::string_view text = value->asString();
      return EvalText::inDoc(std::move(*reply), text);
    }
    return EvalText::owned(textForm(*value));
  }
  // Numbers JSON cannot hold (Infinity, -Infinity, NaN, -0) and BigInts
  // come as their JavaScript text.
  if (const JsonValue* special = result->find("unserializableValue"); special && special->isString()) {
    return EvalText::owned(std::string(special->asString()));
  }
  if (const JsonValue* type = result->find("type"); type && type->isString()) {
    return EvalText::owned(std::string(type->asString()));
  }
  return EvalText::owned("");
}

Result<EvalText> CdpGetHTML(CDPConn* conn) {
  if (!conn) return fail("cdp get html: conexion nula");
  auto html = CdpEvaluate(conn, kDocumentHTML);
  if (!html) return fail("cdp get html: ", html.error());
  return html;
}

}  // namespace brovik
