// The HAR 1.2 document the recorder hands back: its records and their
// exact text.
//
// Member order is the order of the keys in the text. Some keys are left
// out when empty or absent: "postData" of a request, "text" and
// "encoding" of a response's content, the attributes of a cookie,
// "serverIPAddress", "_error", "_routed" and "_webSocketMessages"; every other key
// is always written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// One name/value pair: a header or a query-string parameter.
struct HarHeader {
  std::string Name;
  std::string Value;
};

// A cookie: its name and value, then the attributes a Set-Cookie header
// gave, each left out of the text when absent (the flags when false).
struct HarCookie {
  std::string Name;
  std::string Value;
  std::optional<std::string> Path;
  std::optional<std::string> Domain;
  std::optional<std::string> Expires;  // ISO 8601
  bool HTTPOnly = false;
  bool Secure = false;
};

struct HarPostData {
  std::string MimeType;
  std::string Text;
};

struct HarRequest {
  std::string Method;
  std::string URL;
  std::string HTTPVersion;
  std::vector<HarHeader> Headers;
  std::vector<HarHeader> QueryString;
  std::vector<HarCookie> Cookies;
  int64_t HeadersSize = 0;
  int64_t BodySize = 0;
  std::optional<HarPostData> PostData;
};

struct HarContent {
  int64_t Size = 0;
  std::string MimeType;
  std::string Text;      // left out of the text when empty
  std::string Encoding;  // "base64" for a Base64 text; left out when empty
};

struct HarResponse {
  int64_t Status = 0;
  std::string StatusText;
  std::string HTTPVersion;
  std::vector<HarHeader> Headers;
  std::vector<HarCookie> Cookies;
  HarContent Content;
  std::string RedirectURL;
  int64_t HeadersSize = -1;
  int64_t BodySize = -1;
};

// One message of a WebSocket, as the browser's developer tools export it
// under "_webSocketMessages".
struct HarWsMessage {
  std::string Type;    // "send", "receive", or "error" for a failure of the socket
  double Time = 0;     // seconds since 1970
  int64_t Opcode = 0;  // 1 text, 2 binary (its data in Base64); -1 for an error
  std::string Data;    // the payload, or the error's text
};

struct HarTimings {
  int64_t Send = 0;
  int64_t Wait = 0;
  int64_t Receive = 0;
};

// What answered a request in place of its server (--route): the pattern
// it matched and the file it was answered with, under "_routed".
struct HarRouted {
  std::string Route;
  std::string File;
};

struct HarEntry {
  std::string StartedDateTime;
  int64_t Time = 0;
  HarRequest Request;
  HarResponse Response;
  // Cache is always the empty object.
  HarTimings Timings;
  std::string ServerIPAddress;  // left out when empty
  std::string XRequestID;       // "_requestId"
  std::string XError;           // "_error", left out when empty
  std::optional<HarRouted> Routed;  // "_routed", left out when absent
  // "_webSocketMessages": set for a WebSocket's entry (its 101 upgrade)
  // only, written after everything else.
  std::optional<std::vector<HarWsMessage>> WebSocketMessages;
};

struct HarCreator {
  std::string Name = "routelark/cdp_har_record";
  std::string Version = "0.1.0";
};

struct HarLogBody {
  std::string Version = "1.2";
  HarCreator Creator;
  std::vector<JsonValue> Pages;  // never filled
  std::vector<HarEntry> Entries;
};

struct HarLog {
  HarLogBody Log;
};

// The recorder's record for one request of a request id while traffic is
// captured (a redirect chain has one per hop). A new record has every
// text empty, every number 0 and no post data, except the response's
// headers size and body size and the wire length, which start at -1.
struct pending {
  HarEntry entry;
  double startTs = 0;    // monotonic seconds of the request
  double endTs = 0;      // monotonic seconds of the end of loading, or of the redirect
  double startWall = 0;  // wall-clock seconds of the request
  double responseTs = 0; // monotonic seconds of the response
  bool hasRequest = false;
  bool hasResponse = false;
  bool finished = false;        // loading finished (not failed)
  std::string redirectedTo;     // for a redirect hop: the URL of the next request
  int64_t dataLength = 0;       // decoded body bytes received
  double wireLength = -1;       // headers and body as they came over the wire
};

// The document as JSON text indented by two spaces, without a trailing
// newline. Fails only for values that JSON cannot hold (a non-finite
// number among the pages).
Result<std::string> marshalHarLog(const HarLog& log);

}  // namespace brovik
