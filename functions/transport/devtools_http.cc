// The target list and new tabs through the DevTools HTTP endpoints.

#include "functions/transport/devtools_http.h"

#include <fmt/format.h>

#include "functions/transport/http_client.h"
#include "functions/support/escape.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

// One request of devtoolsNewTab: the decoded record, or why it failed.
// `answered` is set when the endpoint answered.
Result<CdpTab> newTabAttempt(std::string_view method, std::string_view host, int64_t port, const std::string& target,
                             Deadline deadline, bool& answered) {
  auto reply = httpRequest(method, host, port, target, deadline);
  if (!reply) return std::unexpected(reply.error());
  answered = true;
  if (reply->status != 200) return fail(fmt::format("status {}", reply->status));
  auto doc = decodeBody(reply->body);
  if (!doc) return fail("decode: ", doc.error());
  CdpTab tab;
  if (auto st = decodeTab(doc->root, tab); !st) return fail("decode: ", st.error());
  return tab;
}

}  // namespace

Result<JsonDoc> decodeBody(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) i++;
  if (i == body.size()) return fail("EOF");
  return parseJson(body, true);
}

Status decodeTextFields(const JsonValue& obj, std::span<const TextField> fields) {
  if (obj.isNull()) return {};
  if (!obj.isObject()) return fail(fmt::format("json: cannot unmarshal {} into an object", jsonKindName(obj)));
  for (const auto& f : fields) {
    const JsonValue* v = obj.find(f.key);
    if (!v || v->isNull()) continue;
    if (!v->isString()) {
      return fail(fmt::format("json: cannot unmarshal {} into text field \"{}\"", jsonKindName(*v), f.key));
    }
    *f.field = std::string(v->asString());
  }
  return {};
}

Status decodeTab(const JsonValue& v, CdpTab& tab) {
  const TextField fields[] = {
      {"id", &tab.ID},
      {"type", &tab.Type},
      {"title", &tab.Title},
      {"url", &tab.URL},
      {"webSocketDebuggerUrl", &tab.WebSocketDebuggerURL},
      {"devtoolsFrontendUrl", &tab.DevtoolsFrontendURL},
  };
  return decodeTextFields(v, fields);
}

Result<std::vector<CdpTab>> decodeTargetList(std::string_view body) {
  auto doc = decodeBody(body);
  if (!doc) return fail("decode: ", doc.error());
  if (!doc->root.isArray() && !doc->root.isNull()) {
    return fail("decode: ",
                Error(fmt::format("json: cannot unmarshal {} into a list of targets", jsonKindName(doc->root))));
  }
  std::vector<CdpTab> tabs;
  tabs.reserve(doc->root.asArray().size());
  for (const JsonValue& item : doc->root.asArray()) {
    CdpTab tab;
    if (auto st = decodeTab(item, tab); !st) return fail("decode: ", st.error());
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

Result<CdpTab> devtoolsNewTab(std::string_view host, int64_t port, std::string_view startURL, Deadline deadline,
                              bool* answered) {
  std::string target = "/json/new";
  if (!startURL.empty()) target += "?" + queryEscape(startURL);
  bool any = false;
  if (answered) *answered = true;
  auto put = newTabAttempt("PUT", host, port, target, deadline, any);
  if (put && !put->ID.empty()) return put;
  auto get = newTabAttempt("GET", host, port, target, deadline, any);
  if (answered) *answered = any;
  if (get && !get->ID.empty()) return get;
  if (!put) return fail("cdp new tab: ", put.error());
  if (!get) return fail("cdp new tab: ", get.error());
  return fail("cdp new tab: la respuesta no trae id");
}

Result<std::string> devtoolsBrowserWSURL(std::string_view host, int64_t port, Deadline deadline, bool* answered) {
  if (answered) *answered = true;
  auto reply = httpRequest("GET", host, port, "/json/version", deadline);
  if (!reply) {
    if (answered) *answered = false;
    return fail("cdp version: ", reply.error());
  }
  if (reply->status != 200) return fail(fmt::format("cdp version: status {}", reply->status));
  auto doc = decodeBody(reply->body);
  if (!doc) return fail("cdp version: decode: ", doc.error());
  std::string_view ws = jsonStr(&doc->root, "webSocketDebuggerUrl");
  if (ws.empty()) return fail("cdp version: la respuesta no trae webSocketDebuggerUrl");
  return std::string(ws);
}

}  // namespace brovik
