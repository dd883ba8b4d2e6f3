// The browser's DevTools HTTP endpoints as connecting and tab management
// read them: the target list (/json) and a new tab (/json/new).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/net.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// One target as /json describes it.
struct CdpTab {
  std::string ID;                    // "id"
  std::string Type;                  // "type"
  std::string Title;                 // "title"
  std::string URL;                   // "url"
  std::string WebSocketDebuggerURL;  // "webSocketDebuggerUrl"
  std::string DevtoolsFrontendURL;   // "devtoolsFrontendUrl"
  // The browser context, which only the Target domain tells (empty when
  // not asked).
  std::string BrowserContextID;
};

// Decodes the first JSON value of an HTTP body (as a stream decoder
// would: anything after it is ignored; an empty body reads as "EOF").
Result<JsonDoc> decodeBody(std::string_view body);

// Reads the text members of a target-like object into fields by key.
// Missing members and nulls leave a field empty; a member of another kind
// fails with "json: cannot unmarshal <kind> into text field \"<key>\"".
struct TextField {
  std::string_view key;
  std::string* field;
};
Status decodeTextFields(const JsonValue& obj, std::span<const TextField> fields);

// Reads a target object: members matched by key, others ignored; absent
// or null members leave fields empty; a member of another JSON type fails.
Status decodeTab(const JsonValue& v, CdpTab& tab);

// The targets of a /json body, in the browser's order. Errors start with
// "decode: ".
Result<std::vector<CdpTab>> decodeTargetList(std::string_view body);

// Opens a tab (at startURL when not empty): PUT /json/new, then one GET
// when the PUT fails or answers without an id. Errors start with
// "cdp new tab: ". `answered`, when given, tells whether either request
// got an answer.
Result<CdpTab> devtoolsNewTab(std::string_view host, int64_t port, std::string_view startURL,
                              Deadline deadline = std::nullopt, bool* answered = nullptr);

// The browser's own WebSocket address, from /json/version. Errors start
// with "cdp version: ". `answered`, when given, tells whether the request
// got an answer at all (one without the address is an answer: a server
// of the tab endpoints only).
Result<std::string> devtoolsBrowserWSURL(std::string_view host, int64_t port, Deadline deadline = std::nullopt,
                                         bool* answered = nullptr);

}  // namespace brovik
