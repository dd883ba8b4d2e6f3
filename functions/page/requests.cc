// The requests list, made from a HAR document.

#include "functions/page/requests.h"

#include <fmt/format.h>

#include "functions/support/glob.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {

// Reads a HAR document into plain lines and prints those as text or as JSON. requestLines does the
// parsing, filtering and normalising, so both printers work from the same cleaned values and
// differ only in how they show what is missing. Text that does not parse is an error, but a
// document without an entries array gives an empty list.
Result<std::vector<RequestLine>> requestLines(std::string_view har, std::string_view filter) {
  auto doc = parseJson(har);
  if (!doc) return fail("requests: ", doc.error());
  const JsonValue* entries = jsonObj(&doc->root, "log") ? jsonObj(&doc->root, "log")->find("entries") : nullptr;
  std::vector<RequestLine> lines;
  if (!entries || !entries->isArray()) return lines;
  for (const JsonValue& e : entries->asArray()) {
    const JsonValue* req = jsonObj(&e, "request");
    const JsonValue* resp = jsonObj(&e, "response");
    RequestLine l;
    // Copied, as are the other strings: the parsed document ends with this function, and the lines
    // outlive it.
    l.url = std::string(jsonStr(req, "url"));
    if (!filter.empty() && !globMatch(filter, l.url)) continue;
    l.method = std::string(jsonStr(req, "method"));
    l.status = static_cast<int64_t>(jsonNum(resp, "status"));
    std::string_view type = jsonStr(jsonObj(resp, "content"), "mimeType");
    // "text/html; charset=utf-8" becomes "text/html"; without a semicolon find gives npos and the
    // whole type stays.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    l.type = std::string(type);
    // A negative size, such as the -1 of a failed request, counts as 0.
    l.size = std::max<int64_t>(0, static_cast<int64_t>(jsonNum(jsonObj(resp, "content"), "size")));
    l.timeMs = std::max<int64_t>(0, static_cast<int64_t>(jsonNum(&e, "time")));
    l.error = std::string(jsonStr(&e, "_error"));
    lines.push_back(std::move(l));
  }
  return lines;
}

std::string requestsText(const std::vector<RequestLine>& lines) {
  std::string out;
  for (const RequestLine& l : lines) {
    // The placeholder keeps the columns in place when the line is split at spaces.
    out += fmt::format("{} {} {} {} {} {}ms", l.method, l.status ? std::to_string(l.status) : "-",
                       l.type.empty() ? "-" : l.type, l.url, l.size, l.timeMs);
    if (!l.error.empty()) out += " " + l.error;
    out += '\n';
  }
  return out;
}

std::string requestsJson(const std::vector<RequestLine>& lines) {
  JsonWriter w;
  w.beginArray();
  for (const RequestLine& l : lines) {
    w.beginObject();
    w.key("method");
    w.string(l.method);
    w.key("status");
    // Unlike the status, an empty type stays an empty string in the JSON.
    if (l.status) {
      w.integer(l.status);
    } else {
      w.null();
    }
    w.key("type");
    w.string(l.type);
    w.key("url");
    w.string(l.url);
    w.key("size");
    w.integer(l.size);
    w.key("time");
    w.integer(l.timeMs);
    if (!l.error.empty()) {
      w.key("error");
      w.string(l.error);
    }
    w.endObject();
  }
  w.endArray();
  return w.take() + "\n";
}

}  // namespace brovik
