// Runtime.evaluate and the text form of its results.

#include "functions/page/evaluate.h"

#include <string>

#include <fmt/format.h>

#include "functions/page/evaluate_js.h"
#include "functions/support/json_writer.h"
#include "functions/support/text_form.h"

namespace brovik {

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

namespace {

// The reply's "result" (a RemoteObject) after checking for an exception:
// what the browser answers to Runtime.evaluate and callFunctionOn.
Result<const JsonValue*> remoteResult(const JsonDoc& reply) {
  const JsonValue& r = reply.root;
  if (const JsonValue* ex = r.find("exceptionDetails"); ex && !ex->isNull()) {
    return fail(fmt::format("cdp evaluate: excepcion JS: {}", exceptionText(ex)));
  }
  const JsonValue* result = jsonObj(&r, "result");
  if (!result) return fail(fmt::format("cdp evaluate: resultado inesperado: {}", textForm(r.isNull() ? JsonValue::object() : r)));
  return result;
}

// Runtime.evaluate of a caller's expression, awaiting a promise, with the
// user's gesture; the value itself, or with `group` a reference to it in
// that object group.
Result<JsonDoc> evaluate(CDPConn* conn, std::string_view expression, Deadline deadline, std::string_view group = {}) {
  if (!conn) return fail("cdp evaluate: conexion nula");
  JsonValue params = JsonValue::object({
      {"expression", JsonValue::string(expression)},
      {"returnByValue", JsonValue::boolean(group.empty())},
      {"awaitPromise", JsonValue::boolean(true)},
      {"userGesture", JsonValue::boolean(true)},
  });
  if (!group.empty()) params.mutableObject().push_back({"objectGroup", JsonValue::string(group)});
  auto reply = conn->sendCDP("Runtime.evaluate", &params, deadline);
  if (!reply) return fail("cdp evaluate: ", reply.error());
  return reply;
}

}  // namespace

Result<EvalText> CdpEvaluate(CDPConn* conn, std::string_view expression, Deadline deadline) {
  auto reply = evaluate(conn, expression, deadline);
  if (!reply) return std::unexpected(reply.error());
  auto remote = remoteResult(*reply);
  if (!remote) return std::unexpected(remote.error());
  const JsonValue* result = *remote;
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

Result<std::optional<std::string>> CdpEvaluateJson(CDPConn* conn, std::string_view expression, Deadline deadline) {
  static constexpr std::string_view kGroup = "brovik-json";
  auto reply = evaluate(conn, expression, deadline, kGroup);
  if (!reply) return std::unexpected(reply.error());
  auto remote = remoteResult(*reply);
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
    JsonValue group = JsonValue::object({{"objectGroup", JsonValue::string(kGroup)}});
    (void)conn->sendCDP("Runtime.releaseObjectGroup", &group, deadline);
    if (!json) return fail("cdp evaluate: ", json.error());
    auto text = remoteResult(*json);
    if (!text) return std::unexpected(text.error());
    const JsonValue* value = (*text)->find("value");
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
      out = "null";
  }
  return out;
}

Result<EvalText> CdpCallFunction(CDPConn* conn, std::string_view function, const JsonArray& args,
                                 Deadline deadline) {
  std::string call;
  call.reserve(function.size() + 16);
  call += '(';
  call += function;
  call += ")(";
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) call += ',';
    auto literal = toJson(args[i]);
    if (!literal) return fail("cdp evaluate: argumento: ", literal.error());
    call += *literal;
  }
  call += ')';
  return CdpEvaluate(conn, call, deadline);
}

Result<EvalText> CdpGetHTML(CDPConn* conn, bool withDoctype) {
  if (!conn) return fail("cdp get html: conexion nula");
  auto html = CdpEvaluate(conn, withDoctype ? kDocumentWithDoctype : kDocumentHTML);
  if (!html) return fail("cdp get html: ", html.error());
  return html;
}

}  // namespace brovik
