// Test support for the page actions: a scripted browser on loopback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik::testing {

// A browser stand-in: answers every command with what `reply` gives for it
// (the text after the id, e.g. ,"result":{}) and records every command.
class FakeBrowser {
 public:
  struct Command {
    std::string method;
    std::string params;  // compact JSON with sorted keys; "" when absent
    std::string expression;
  };
  using Reply = std::function<std::string(const Command&)>;

  explicit FakeBrowser(Reply reply)
      : reply_(std::move(reply)), peer_([this](int fd) { serve(fd); }) {}

  std::unique_ptr<CDPConn> connect() { return connectSession(peer_); }

  // The commands received; call after the connection is gone.
  std::vector<Command> commands() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void serve(int fd) {
    acceptWebSocket(fd);
    while (true) {
      std::string frame = readClientFrame(fd);
      if (frame.empty()) return;
      auto doc = parseJson(std::string_view(frame));
      if (!doc) return;
      Command c;
      c.method = std::string(jsonStr(&doc->root, "method"));
      if (const JsonValue* p = doc->root.find("params")) {
        c.params = toJson(*p).value_or("?");
        c.expression = std::string(jsonStr(p, "expression"));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(c);
      }
      int64_t id = static_cast<int64_t>(jsonNum(&doc->root, "id"));
      sendAll(fd, serverFrame("{\"id\":" + std::to_string(id) + reply_(c) + "}"));
    }
  }

  Reply reply_;
  std::mutex mu_;
  std::vector<Command> seen_;
  TestPeer peer_;
};

// An evaluation answer carrying a text value, given as a JSON literal.
inline std::string evalText(std::string_view jsonLiteral) {
  return ",\"result\":{\"result\":{\"type\":\"string\",\"value\":" + std::string(jsonLiteral) + "}}";
}
inline const std::string kOk = ",\"result\":{}";
inline const std::string kNullValue = ",\"result\":{\"result\":{\"type\":\"object\",\"subtype\":\"null\",\"value\":null}}";
inline std::string cdpErr(std::string_view msg) {
  return ",\"error\":{\"code\":-32000,\"message\":\"" + std::string(msg) + "\"}";
}

}  // namespace brovik::testing
