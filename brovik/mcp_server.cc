/*
 * Turns each input line into a JSON-RPC answer, a queued tool call or nothing. receive() checks
 * the envelope, and request() answers on the caller's thread or, for a tools/call that mcpCommand
 * accepts, appends to queue_. serve() takes calls from that queue on its own thread, runs each one
 * with mu_ released and writes the result. Both threads write through send(), which holds writeMu_
 * for the write and takes mu_ only after releasing it, so the two locks are never nested.
 */
#include "brovik/mcp_server.h"

#include <fmt/format.h>

#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

// JSON-RPC's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

constexpr std::string_view kInstructions =
    "brovik controla una pagina de Chrome. snapshot da el esquema de la pagina con refs; click, fill y los demas "
    "aceptan esas refs (o un selector CSS). Las llamadas se ejecutan de una en una sobre la misma sesion.";

// The id as JSON text, which keeps its type: the string "1" gives "\"1\"" with its quotes and the
// number 1 gives 1. A cancel for one therefore does not match a call made with the other.
std::string idText(const JsonValue& id) {
  JsonWriter w;
  (void)w.value(id, false);
  return w.take();
}

}  // namespace

// A tool's own failure travels here as isError inside a normal result, not as a JSON-RPC error.
// mimeType is written for images only.
std::string mcpResultJson(const McpOutcome& outcome) {
  JsonWriter w;
  w.beginObject();
  w.key("content");
  w.beginArray();
  for (const McpContent& c : outcome.content) {
    w.beginObject();
    w.key("type");
    w.string(c.image ? "image" : "text");
    if (c.image) {
      w.key("data");
      w.string(c.text);
      w.key("mimeType");
      w.string(c.mimeType);
    } else {
      w.key("text");
      w.string(c.text);
    }
    w.endObject();
  }
  w.endArray();
  w.key("isError");
  w.boolean(outcome.isError);
  w.endObject();
  return w.take();
}

McpServer::McpServer(McpWriter write, McpRunner run, std::string version)
    : write_(std::move(write)), run_(std::move(run)), version_(std::move(version)) {}

// The first failed write is final: later calls return false without trying the writer. It also
// wakes serve(), which may be asleep with an empty queue and would not otherwise notice failed_.
bool McpServer::send(std::string_view message) {
  bool ok;
  {
    std::lock_guard lk(writeMu_);
    if (writeFailed_) return false;
    ok = write_(message);
    writeFailed_ = !ok;
  }
  if (!ok) {
    std::lock_guard lk(mu_);
    failed_ = true;
    changed_.notify_all();
    // The client cannot read the answer of the call running either.
    cancel_.cancel();
  }
  return ok;
}

// Both id and result go in as they are, so they must already be JSON text.
bool McpServer::sendResult(const std::string& id, std::string_view result) {
  return send(fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"result\":{}}}", id, result));
}

// The message is plain text: the writer quotes and escapes it, as with the quotes in jsonrpc debe
// ser "2.0".
bool McpServer::sendError(const std::string& id, int code, std::string_view message) {
  JsonWriter w;
  w.beginObject();
  w.key("code");
  w.integer(code);
  w.key("message");
  w.string(message);
  w.endObject();
  return send(fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"error\":{}}}", id, w.text()));
}

void McpServer::receive(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Blank lines are skipped without an answer, not reported as parse errors.
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  auto doc = parseJson(line);
  if (!doc) {
    sendError("null", kParseError, "JSON no valido: " + doc.error().message());
    return;
  }
  const JsonValue& msg = doc->root;
  if (msg.isArray()) {
    sendError("null", kInvalidRequest, "no se admiten lotes de mensajes");
    return;
  }
  if (!msg.isObject()) {
    sendError("null", kInvalidRequest, fmt::format("el mensaje debe ser un objeto (es {})", jsonKindName(msg)));
    return;
  }
  const JsonValue* id = msg.find("id");
  std::string idJson = "null";
  if (id) {
    // An explicit null id is refused here too. Only a message with no id member at all goes on to
    // count as a notification.
    if (!id->isString() && !id->isNumber()) {
      sendError("null", kInvalidRequest, fmt::format("id debe ser texto o numero (es {})", jsonKindName(*id)));
      return;
    }
    idJson = idText(*id);
  }
  // This comes before the notification check, so a message without an id but with the wrong
  // version is still answered, with id null.
  if (jsonStr(&msg, "jsonrpc") != "2.0") {
    sendError(idJson, kInvalidRequest, "jsonrpc debe ser \"2.0\"");
    return;
  }
  const JsonValue* method = msg.find("method");
  if (!method) {
    // A response: the server asks the client nothing, so there is
    // nothing to match it with.
    if (id && (msg.find("result") || msg.find("error"))) return;
    sendError(idJson, kInvalidRequest, "falta method");
    return;
  }
  if (!method->isString()) {
    sendError(idJson, kInvalidRequest, fmt::format("method debe ser texto (es {})", jsonKindName(*method)));
    return;
  }
  const JsonValue* params = msg.find("params");
  if (!id) {
    // Notifications are never answered; those not known are ignored.
    if (method->asString() == "notifications/cancelled") cancel(params);
    return;
  }
  request(idJson, method->asString(), params);
}

void McpServer::request(const std::string& id, std::string_view method, const JsonValue* params) {
  // JSON-RPC also allows an array of positional params; the methods here read theirs by name, so
  // an array is refused.
  if (params && !params->isObject() && !params->isNull()) {
    sendError(id, kInvalidParams, fmt::format("params debe ser un objeto (es {})", jsonKindName(*params)));
    return;
  }
  if (method == "initialize") {
    std::string_view asked = jsonStr(params, "protocolVersion");
    // The first entry stands unless the loop finds an exact match: asking for "2025-11-25" gives
    // "2025-06-18".
    std::string_view version = kMcpVersions[0];
    for (std::string_view v : kMcpVersions) {
      if (v == asked) version = v;
    }
    JsonWriter w;
    w.beginObject();
    w.key("protocolVersion");
    w.string(version);
    w.key("capabilities");
    w.beginObject();
    w.key("tools");
    w.beginObject();
    w.key("listChanged");
    w.boolean(false);
    w.endObject();
    w.endObject();
    w.key("serverInfo");
    w.beginObject();
    w.key("name");
    w.string("brovik");
    w.key("version");
    w.string(version_);
    w.endObject();
    w.key("instructions");
    w.string(kInstructions);
    w.endObject();
    sendResult(id, w.text());
  } else if (method == "ping") {
    sendResult(id, "{}");
  } else if (method == "tools/list") {
    sendResult(id, "{\"tools\":" + mcpToolsJson() + "}");
  } else if (method == "tools/call") {
    const JsonValue* name = params ? params->find("name") : nullptr;
    if (!name || !name->isString()) {
      sendError(id, kInvalidParams, "falta name, el nombre de la herramienta");
      return;
    }
    // Arguments are checked before queueing, so a bad call is answered at once and never takes a
    // turn. A missing "arguments" arrives as a null pointer.
    auto command = mcpCommand(name->asString(), params->find("arguments"));
    if (!command) {
      sendError(id, kInvalidParams, command.error().message());
      return;
    }
    std::lock_guard lk(mu_);
    queue_.push_back(Pending{id, std::move(*command)});
    changed_.notify_all();
  } else {
    sendError(id, kMethodNotFound, fmt::format("metodo desconocido: {}", quote(method)));
  }
}

void McpServer::cancel(const JsonValue* params) {
  const JsonValue* id = params ? params->find("requestId") : nullptr;
  // A notification has no answer to carry an error, so an unusable requestId is dropped silently.
  if (!id || (!id->isString() && !id->isNumber())) return;
  std::string which = idText(*id);
  std::lock_guard lk(mu_);
  // Holding mu_ keeps serve() from moving to the next call between this comparison and the cancel,
  // which would otherwise cut the wrong call. An empty running_ equals no id.
  if (running_ == which) {
    runningCancelled_ = true;
    cancel_.cancel();
    return;
  }
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->id == which) {
      queue_.erase(it);
      return;
    }
  }
}

void McpServer::endOfInput() {
  std::lock_guard lk(mu_);
  ended_ = true;
  changed_.notify_all();
}

bool McpServer::serve() {
  for (;;) {
    Pending call;
    {
      std::unique_lock lk(mu_);
      changed_.wait(lk, [&] { return failed_ || !queue_.empty() || ended_; });
      // The order matters: a failed write ends the loop even with calls queued, while the end of
      // input counts only once the queue is empty.
      if (failed_) return false;
      if (queue_.empty()) return true;
      call = std::move(queue_.front());
      queue_.pop_front();
      // Taking the call off the queue, naming it as running and clearing the last call's cancel
      // state happen under one lock. A cancel thus finds the call either queued or running, and
      // one that arrives after the reset is not wiped out.
      running_ = call.id;
      runningCancelled_ = false;
      cancel_.reset();
    }
    McpOutcome outcome;
    {
      // The waits inside run_ see cancel_ through this scope. mu_ is not held, so receive() can
      // still queue, cancel and answer pings meanwhile.
      CancelScope scope(cancel_);
      outcome = run_(call.command);
    }
    bool cancelled;
    {
      // Reading the flag and clearing running_ together settles the race with a late cancel: after
      // this point it matches nothing and the answer is sent.
      std::lock_guard lk(mu_);
      cancelled = runningCancelled_;
      running_.reset();
    }
    // A cancelled call is not answered.
    if (cancelled) continue;
    // When invalidParams is set, the outcome's content and isError are not sent.
    bool sent = outcome.invalidParams ? sendError(call.id, kInvalidParams, *outcome.invalidParams)
                                      : sendResult(call.id, mcpResultJson(outcome));
    if (!sent) return false;
  }
}

}  // namespace brovik
