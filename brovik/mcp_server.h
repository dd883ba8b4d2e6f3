// The protocol of brovik mcp: JSON-RPC 2.0 messages, one a line, read on
// one thread and answered as they come, while the tool calls run one at a
// time, in the order they came, on another (they share one session).
//
// initialize, ping and tools/list are answered at once, also while a call
// runs. A tools/call whose arguments do not fit the tool's schema is
// answered "invalid params" (-32602) at once; any other waits for its
// turn. notifications/cancelled takes a call that has not started off the
// queue, and cuts the waits of the one running (cancel.h); neither is
// answered.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brovik/mcp_tools.h"
#include "functions/support/cancel.h"

namespace brovik {

// The protocol versions answered as asked; any other is answered with the
// first.
inline constexpr std::string_view kMcpVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

struct McpContent {
  bool image = false;
  std::string text;  // text content; for an image, its bytes in Base64
  std::string mimeType;
};

// What a call gave: a tool result, or (invalidParams set) the message of
// an "invalid params" answer.
struct McpOutcome {
  std::optional<std::string> invalidParams;
  bool isError = false;
  std::vector<McpContent> content;
};

using McpRunner = std::function<McpOutcome(const McpCommand&)>;
// Sends one message (its JSON text, without the newline); false when it
// could not be written.
using McpWriter = std::function<bool(std::string_view)>;

class McpServer {
 public:
  // `version` is brovik's own, for serverInfo.
  McpServer(McpWriter write, McpRunner run, std::string version);
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // One line of input, without its line end (the reading thread).
  void receive(std::string_view line);
  // No more input will come (the reading thread): serve() ends once the
  // calls already received have run.
  void endOfInput();

  // Runs the calls as they come until the input has ended and none is
  // left, or an answer could not be written (then false).
  bool serve();

 private:
  struct Pending {
    std::string id;  // the request's id as JSON text
    McpCommand command;
  };
  void request(const std::string& id, std::string_view method, const JsonValue* params);
  void cancel(const JsonValue* params);
  bool send(std::string_view message);
  bool sendResult(const std::string& id, std::string_view result);
  bool sendError(const std::string& id, int code, std::string_view message);

  McpWriter write_;
  McpRunner run_;
  std::string version_;
  std::mutex writeMu_;  // one message at a time on the output
  bool writeFailed_ = false;  // guarded by writeMu_: nothing is written after

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;          // guarded by mu_, with the four below
  std::optional<std::string> running_;  // the id of the call running
  bool runningCancelled_ = false;
  bool ended_ = false;
  bool failed_ = false;  // an answer could not be written
  CancelToken cancel_;   // the running call's
};

// A tool result as JSON: {"content":[...],"isError":...}.
std::string mcpResultJson(const McpOutcome& outcome);

}  // namespace brovik
