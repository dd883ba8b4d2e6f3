// Writing the HAR 1.2 document, member by member in the format's order.

#include "functions/page/har_document.h"

#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// Turns a filled HarLog into JSON text in one forward pass over a single JsonWriter, the only
// state these functions share. marshalHarLog opens the outer objects and hands each entry to
// writeEntry, which calls the request, response and message writers in turn. Every helper except
// writeEntry writes its own key first, so it must be called inside an open object; writeEntry
// starts with an object and belongs in an open array. The order of calls is the order of keys, and
// each begin needs its matching end.
void writeText(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void writeInt(JsonWriter& w, std::string_view key, int64_t value) {
  w.key(key);
  w.integer(value);
}

// An empty list still gives an empty array. Repeated names stay apart, so two Set-Cookie headers
// become two objects.
void writePairs(JsonWriter& w, std::string_view key, const std::vector<HarHeader>& list) {
  w.key(key);
  w.beginArray();
  for (const HarHeader& h : list) {
    w.beginObject();
    writeText(w, "name", h.Name);
    writeText(w, "value", h.Value);
    w.endObject();
  }
  w.endArray();
}

void writeCookies(JsonWriter& w, const std::vector<HarCookie>& list) {
  w.key("cookies");
  w.beginArray();
  for (const HarCookie& c : list) {
    w.beginObject();
    writeText(w, "name", c.Name);
    writeText(w, "value", c.Value);
    // Presence is tested, not content: a Path that holds an empty string is still written.
    if (c.Path) writeText(w, "path", *c.Path);
    if (c.Domain) writeText(w, "domain", *c.Domain);
    if (c.Expires) writeText(w, "expires", *c.Expires);
    if (c.HTTPOnly) {
      w.key("httpOnly");
      w.boolean(true);
    }
    if (c.Secure) {
      w.key("secure");
      w.boolean(true);
    }
    w.endObject();
  }
  w.endArray();
}

void writeRequest(JsonWriter& w, const HarRequest& r) {
  w.key("request");
  w.beginObject();
  writeText(w, "method", r.Method);
  writeText(w, "url", r.URL);
  writeText(w, "httpVersion", r.HTTPVersion);
  writePairs(w, "headers", r.Headers);
  writePairs(w, "queryString", r.QueryString);
  writeCookies(w, r.Cookies);
  // Sizes go out as they stand, -1 included, which in HAR means not known.
  writeInt(w, "headersSize", r.HeadersSize);
  writeInt(w, "bodySize", r.BodySize);
  if (r.PostData) {
    w.key("postData");
    w.beginObject();
    writeText(w, "mimeType", r.PostData->MimeType);
    writeText(w, "text", r.PostData->Text);
    w.endObject();
  }
  w.endObject();
}

void writeResponse(JsonWriter& w, const HarResponse& r) {
  w.key("response");
  w.beginObject();
  writeInt(w, "status", r.Status);
  writeText(w, "statusText", r.StatusText);
  writeText(w, "httpVersion", r.HTTPVersion);
  writePairs(w, "headers", r.Headers);
  writeCookies(w, r.Cookies);
  w.key("content");
  w.beginObject();
  writeInt(w, "size", r.Content.Size);
  writeText(w, "mimeType", r.Content.MimeType);
  // A body over the recorder's limit arrives with its text cleared, so the size is then all that
  // tells of it.
  if (!r.Content.Text.empty()) writeText(w, "text", r.Content.Text);
  if (!r.Content.Encoding.empty()) writeText(w, "encoding", r.Content.Encoding);
  w.endObject();
  writeText(w, "redirectURL", r.RedirectURL);
  writeInt(w, "headersSize", r.HeadersSize);
  writeInt(w, "bodySize", r.BodySize);
  w.endObject();
}

void writeWsMessages(JsonWriter& w, const std::vector<HarWsMessage>& list) {
  w.key("_webSocketMessages");
  w.beginArray();
  for (const HarWsMessage& m : list) {
    w.beginObject();
    writeText(w, "type", m.Type);
    w.key("time");
    (void)w.number(m.Time);  // made from finite event times
    writeInt(w, "opcode", m.Opcode);
    writeText(w, "data", m.Data);
    w.endObject();
  }
  w.endArray();
}

void writeEntry(JsonWriter& w, const HarEntry& e) {
  w.beginObject();
  writeText(w, "startedDateTime", e.StartedDateTime);
  writeInt(w, "time", e.Time);
  writeRequest(w, e.Request);
  writeResponse(w, e.Response);
  // HAR requires this key even when there is nothing to say about the cache.
  w.key("cache");
  w.beginObject();
  w.endObject();
  w.key("timings");
  w.beginObject();
  // The recorder puts the whole duration in wait, so an entry of 120 ms gives 0, 120 and 0, which
  // add up to its time.
  writeInt(w, "send", e.Timings.Send);
  writeInt(w, "wait", e.Timings.Wait);
  writeInt(w, "receive", e.Timings.Receive);
  w.endObject();
  if (!e.ServerIPAddress.empty()) writeText(w, "serverIPAddress", e.ServerIPAddress);
  writeText(w, "_requestId", e.XRequestID);
  if (!e.XError.empty()) writeText(w, "_error", e.XError);
  if (e.Routed) {
    w.key("_routed");
    w.beginObject();
    writeText(w, "route", e.Routed->Route);
    writeText(w, "file", e.Routed->File);
    w.endObject();
  }
  // A socket that carried no messages still gets an empty array, which tells it from an ordinary
  // request.
  if (e.WebSocketMessages) writeWsMessages(w, *e.WebSocketMessages);
  w.endObject();
}

}  // namespace

Result<std::string> marshalHarLog(const HarLog& log) {
  JsonWriter w(2);
  w.beginObject();
  w.key("log");
  w.beginObject();
  writeText(w, "version", log.Log.Version);
  w.key("creator");
  w.beginObject();
  writeText(w, "name", log.Log.Creator.Name);
  writeText(w, "version", log.Log.Creator.Version);
  w.endObject();
  w.key("pages");
  w.beginArray();
  for (const JsonValue& p : log.Log.Pages) {
    // Pages are free-form JSON values, so one may be unwritable; the error then goes to the caller
    // and the partial text is dropped with the writer.
    if (auto st = w.value(p, false); !st) return std::unexpected(st.error());
  }
  w.endArray();
  w.key("entries");
  w.beginArray();
  for (const HarEntry& e : log.Log.Entries) writeEntry(w, e);
  w.endArray();
  w.endObject();
  w.endObject();
  return w.take();
}

}  // namespace brovik
