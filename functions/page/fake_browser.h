// Test support for the page actions: a scripted browser on loopback.
#pragma once

#include <chrono>
#include <condition_variable>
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
// (the text after the id, e.g. ,"result":{}; nothing at all for "", as a
// page held by a dialog), after the events `events` gives for it (whole
// messages), and records every command.
class FakeBrowser {
 public:
  struct Command {
    int64_t id = 0;
    std::string method;
    std::string params;  // compact JSON with sorted keys; "" when absent
    std::string expression;
  };
  using Reply = std::function<std::string(const Command&)>;
  using Events = std::function<std::vector<std::string>(const Command&)>;

  explicit FakeBrowser(Reply reply, Events events = {})
      : reply_(std::move(reply)), events_(std::move(events)), peer_([this](int fd) { serve(fd); }) {}

  std::unique_ptr<CDPConn> connect() { return connectSession(peer_); }

  // The commands received; call after the connection is gone (this waits
  // up to five seconds for the last of them to be read).
  std::vector<Command> commands() {
    std::unique_lock<std::mutex> lock(mu_);
    ended_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; });
    return seen_;
  }

 private:
  void serve(int fd) {
    acceptWebSocket(fd);
    serveFrames(fd);
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    ended_.notify_all();
  }

  void serveFrames(int fd) {
    while (true) {
      std::string frame = readClientFrame(fd);
      if (frame.empty()) return;
      auto doc = parseJson(std::string_view(frame));
      if (!doc) return;
      Command c;
      c.id = static_cast<int64_t>(jsonNum(&doc->root, "id"));
      c.method = std::string(jsonStr(&doc->root, "method"));
      if (const JsonValue* p = doc->root.find("params")) {
        c.params = toJson(*p).value_or("?");
        c.expression = std::string(jsonStr(p, "expression"));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(c);
      }
      if (events_) {
        for (const std::string& e : events_(c)) sendAll(fd, serverFrame(e));
      }
      std::string answer = reply_(c);
      if (answer.empty()) continue;
      sendAll(fd, serverFrame("{\"id\":" + std::to_string(c.id) + answer + "}"));
    }
  }

  Reply reply_;
  Events events_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool done_ = false;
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

// The answers that open brovik's world in a page: its main frame is "F",
// the world's context 7.
inline const std::string kFrameTree = ",\"result\":{\"frameTree\":{\"frame\":{\"id\":\"F\"}}}";
inline const std::string kWorld = ",\"result\":{\"executionContextId\":7}";
// A script's answer that is an element kept in the world, and one by value
// (a JSON literal).
inline std::string elementAnswer(std::string_view objectID) {
  return ",\"result\":{\"result\":{\"type\":\"object\",\"subtype\":\"node\",\"objectId\":\"" +
         std::string(objectID) + "\"}}";
}
inline std::string valueAnswer(std::string_view json) {
  return ",\"result\":{\"result\":{\"type\":\"object\",\"value\":" + std::string(json) + "}}";
}

}  // namespace brovik::testing
