// Runtime.evaluate and the text form of its results.

#include "functions/page/evaluate.h"

#include <string>

#include <fmt/format.h>

#include "functions/page/evaluate_js.h"
#include "functions/support/json_writer.h"
#include "functions/support/text_form.h"

namespace brovik {

// Sends JavaScript to the page over CDP and turns each answer into plain text, JSON text or an
// error. evaluate() builds the command or hands the work to the caller's EvalIn; evalResult()
// turns failed commands, thrown exceptions and answers without a result into errors, and
// evalAnswer() and CdpEvaluateJson() choose the text form of the rest. The pointer evalResult()
// gives points into the reply, so the reply has to outlive every use of it.
std::string exceptionText(const JsonValue* details) {
  std::string text(jsonStr(details, "text"));
  const JsonValue* thrown = jsonObj(details, "exception");
  if (!thrown) return text;
  std::string cause;
  if (const JsonValue* d = thrown->find("description"); d && d->isString()) {
    std::string_view desc = d->asString();
    // Without a newline, find gives npos and substr keeps the whole description. "Error: x\n    at
    // f" gives "Error: x".
    cause = desc.substr(0, desc.find('\n'));
  } else if (const JsonValue* v = thrown->find("value")) {
    cause = textForm(*v);
  } else if (std::string_view u = jsonStr(thrown, "unserializableValue"); !u.empty()) {
    cause = u;
  }
  // The leading blank makes only a whole trailing phrase count: for cause "x", "Uncaught x" stays
  // as it is, while "Uncaught max" becomes "Uncaught max x".
  if (cause.empty() || text == cause || text.ends_with(" " + cause)) return text;
  if (text.empty()) return cause;
  return text + " " + cause;
}

EvalText EvalText::owned(std::string s) {
  EvalText t;
  t.owned_ = std::move(s);
  return t;
}

EvalText EvalText::inDoc(JsonDoc doc, std::string_view text) {
  EvalText t;
  t.inDoc_ = true;
  // The view is stored as given, so text must point into storage that moving doc leaves in place.
  t.doc_ = std::move(doc);
  t.view_ = text;
  return t;
}

namespace {

// Runtime.evaluate of a caller's expression, awaiting a promise, with the
// user's gesture; the value itself, or with `group` a reference to it in
// that object group.
Result<JsonDoc> evaluate(CDPConn* conn, std::string_view expression, Deadline deadline, std::string_view group = {},
                         const EvalIn& in = {}) {
  // The parameters below are not applied on this path; the function has to answer in the shape of
  // Runtime.evaluate, because evalResult reads both alike.
  if (in) return in(expression, group, deadline);
  if (!conn) return fail("conexion nula");
  JsonValue params = JsonValue::object({
      {"expression", JsonValue::string(expression)},
      {"returnByValue", JsonValue::boolean(group.empty())},
      {"awaitPromise", JsonValue::boolean(true)},
      {"userGesture", JsonValue::boolean(true)},
  });
  if (!group.empty()) params.mutableObject().push_back({"objectGroup", JsonValue::string(group)});
  return conn->sendCDP("Runtime.evaluate", &params, deadline);
}

}  // namespace

Result<EvalText> CdpEvaluate(CDPConn* conn, std::string_view expression, Deadline deadline, const EvalIn& in) {
  return evalAnswer(evaluate(conn, expression, deadline, {}, in));
}

Result<const JsonValue*> evalResult(const Result<JsonDoc>& reply) {
  if (!reply) return fail("cdp evaluate: ", reply.error());
  const JsonValue& r = reply->root;
  // An expression that throws can bring a result as well as exceptionDetails, so the exception is
  // looked at first.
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
      // The view is taken before the reply is moved into the EvalText; result and value are not
      // used after that move.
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
  // Reached when there is neither a value nor a special number: {"type":"undefined"} gives
  // "undefined".
  if (const JsonValue* type = result->find("type"); type && type->isString()) {
    return EvalText::owned(std::string(type->asString()));
  }
  return EvalText::owned("");
}

Result<std::optional<std::string>> CdpEvaluateJson(CDPConn* conn, std::string_view expression, Deadline deadline,
                                                   const EvalIn& in) {
  static constexpr std::string_view kGroup = "brovik-json";
  // Asked for by reference, a primitive still arrives with its value and an object with an
  // objectId, which is what the branches below tell apart.
  auto reply = evaluate(conn, expression, deadline, kGroup, in);
  auto remote = evalResult(reply);
  if (!remote) return std::unexpected(remote.error());
  const JsonValue* result = *remote;
  if (std::string_view special = jsonStr(result, "unserializableValue"); !special.empty()) {
    std::string quoted;
    appendJsJsonString(quoted, special);
    return quoted;
  }
  if (std::string_view id = jsonStr(result, "objectId"); !id.empty()) {
    // An object is written by the page's own JSON.stringify (toJSON,
    // replacer-free, members in the page's order).
    JsonValue params = JsonValue::object({
        {"objectId", JsonValue::string(id)},
        {"functionDeclaration", JsonValue::string(kJsonOfThis)},
        {"returnByValue", JsonValue::boolean(true)},
    });
    auto json = conn->sendCDP("Runtime.callFunctionOn", &params, deadline);
    // The group is released before the call's answer is checked, so a stringify that throws does
    // not leave the object held in the page. The release's own outcome is ignored.
    JsonValue group = JsonValue::object({{"objectGroup", JsonValue::string(kGroup)}});
    (void)conn->sendCDP("Runtime.releaseObjectGroup", &group, deadline);
    auto text = evalResult(json);
    if (!text) return std::unexpected(text.error());
    const JsonValue* value = (*text)->find("value");
    // JSON.stringify gave undefined, as it does for a function: no JSON text, but no error either.
    if (!value || !value->isString()) return std::optional<std::string>();
    return std::string(value->asString());
  }
  const JsonValue* value = result->find("value");
  if (!value) return std::optional<std::string>();  // undefined
  std::string out;
  switch (value->kind()) {
    case JsonValue::Kind::String:
      appendJsJsonString(out, value->asString());
      break;
    case JsonValue::Kind::Number: {
      auto n = jsNumberText(value->asNumber());
      if (!n) return fail("cdp evaluate: ", n.error());
      out = std::move(*n);
      break;
    }
    case JsonValue::Kind::Bool:
      out = value->asBool() ? "true" : "false";
      break;
    default:
      // Objects with an objectId have returned above; a kind not listed here is written as null.
      out = "null";
  }
  return out;
}

Result<EvalText> CdpGetHTML(CDPConn* conn, bool withDoctype, const EvalIn& in) {
  if (!conn) return fail("cdp get html: conexion nula");
  // No deadline is set, and conn was tested first, so unlike in CdpEvaluate a null conn is refused
  // even when in is given.
  auto html = CdpEvaluate(conn, withDoctype ? kDocumentWithDoctype : kDocumentHTML, std::nullopt, in);
  if (!html) return fail("cdp get html: ", html.error());
  return html;
}

}  // namespace brovik
