// The console log: the text of console calls, and entries recorded from a
// scripted browser's events.

#include "functions/page/console.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

using testing::readClientFrame;
using testing::sendAll;
using testing::serverFrame;

// Parses a JSON array of RemoteObjects and formats it as one console call. Text that doesn't parse
// fails the test and gives "" instead of reading a missing document.
std::string consoleText(std::string_view argsJson) {
  auto doc = parseJson(argsJson);
  EXPECT_TRUE(doc.has_value()) << argsJson;
  return doc ? consoleCallText(doc->root.asArray()) : "";
}

// Each case pairs the arguments of one call with the text expected. In the longest, "%s=%d (%i%%)
// %f" takes n, -2.7 cut to -2, 99.9 cut to 99, and 0.5; "rest" has no directive and follows after
// a space.
TEST(ConsoleCallText, ArgumentsAndFormatDirectives) {
  struct Case {
    std::string args, want;
  } cases[] = {
      {R"J([{"type":"string","value":"plain"}])J", "plain"},
      {R"J([])J", ""},
      {R"J([{"type":"number","value":42,"description":"42"},{"type":"boolean","value":true}])J", "42 true"},
      {R"J([{"type":"undefined"},{"type":"object","subtype":"null","value":null}])J", "undefined null"},
      {R"J([{"type":"bigint","unserializableValue":"7n","description":"7n"},{"type":"number","unserializableValue":"-Infinity"}])J",
       "7n -Infinity"},
      // Objects and arrays by their preview; other objects by description.
      {R"J([{"type":"object","description":"Object","preview":{"type":"object","overflow":false,"properties":[)J"
       R"J({"name":"a","type":"number","value":"1"},{"name":"b","type":"string","value":"x\"y"},)J"
       R"J({"name":"c","type":"object","value":"Array(2)","subtype":"array"}]}}])J",
       R"J({a: 1, b: "x\"y", c: Array(2)})J"},
      {R"J([{"type":"object","subtype":"array","description":"Array(3)","preview":{"subtype":"array","overflow":true,)J"
       R"J("properties":[{"name":"0","type":"number","value":"1"}]}}])J",
       "[1, …]"},
      {R"J([{"type":"object","subtype":"error","description":"Error: x\n    at f","preview":{"properties":[]}}])J",
       "Error: x\n    at f"},
      {R"J([{"type":"object","description":"Object"}])J", "Object"},
      // Directives take the arguments after the format; the rest follow.
      {R"J([{"type":"string","value":"%s=%d (%i%%) %f"},{"type":"string","value":"n"},{"type":"number","value":-2.7},)J"
       R"J({"type":"number","value":99.9},{"type":"number","value":0.5},{"type":"string","value":"rest"}])J",
       "n=-2 (99%) 0.5 rest"},
      {R"J([{"type":"string","value":"%cstyled"},{"type":"string","value":"color: red"}])J", "styled"},
      {R"J([{"type":"string","value":"%d"},{"type":"string","value":"x"}])J", "NaN"},
      {R"J([{"type":"string","value":"%s %s %q"},{"type":"string","value":"one"}])J", "one %s %q"},
      {R"J([{"type":"string","value":"100%"}])J", "100%"},
      {R"J([{"type":"number","value":1},{"type":"string","value":"%s"},{"type":"string","value":"x"}])J", "1 %s x"},
  };
  for (const auto& c : cases) EXPECT_EQ(consoleText(c.args), c.want) << c.args;
}

// An event frame has a method but no id, which is how the protocol tells it from a reply to a
// command.
std::string ev(std::string_view method, std::string_view params) {
  return serverFrame("{\"method\":\"" + std::string(method) + "\",\"params\":" + std::string(params) + "}");
}

// A browser whose page clock reads 1000: it hands over an old message
// (stamped 900) when Runtime.enable comes, and, once the violations report
// is asked for, the messages of the page from then on.
TEST(ConsoleLog, RecordsFromTheStartOnly) {
  std::mutex mu;
  std::vector<std::string> methods;
  testing::TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    for (;;) {
      std::string f = readClientFrame(fd);
      if (f.empty()) return;
      auto doc = parseJson(std::string_view(f));
      std::string method(jsonStr(&doc->root, "method"));
      {
        std::lock_guard lk(mu);
        methods.push_back(method);
      }
      std::string id = std::to_string(static_cast<int64_t>(jsonNum(&doc->root, "id")));
      std::string before, after;
      std::string result = "{}";
      if (method == "Runtime.evaluate") result = R"J({"result":{"type":"number","value":1000}})J";
      if (method == "Runtime.enable") {
        before = ev("Runtime.consoleAPICalled", R"J({"type":"log","args":[{"type":"string","value":"old"}],"timestamp":900})J");
      }
      if (method == "Log.startViolationsReport") {
        after =
            ev("Runtime.consoleAPICalled",
               R"J({"type":"warning","args":[{"type":"string","value":"two\nlines"}],"timestamp":1001,)J"
               R"J("stackTrace":{"callFrames":[{"functionName":"f","url":"http://h/a.js","lineNumber":4,"columnNumber":2}]}})J") +
            ev("Runtime.consoleAPICalled", R"J({"type":"debug","args":[{"type":"string","value":"dbg"}],"timestamp":1002})J") +
            ev("Runtime.consoleAPICalled", R"J({"type":"endGroup","args":[],"timestamp":1002})J") +
            ev("Runtime.exceptionThrown",
               R"J({"timestamp":1003,"exceptionDetails":{"text":"Uncaught","lineNumber":8,"url":"http://h/p.html",)J"
               R"J("exception":{"type":"object","subtype":"error","description":"Error: boom\n    at g (http://h/p.html:9:3)"},)J"
               R"J("stackTrace":{"callFrames":[{"functionName":"g","url":"http://h/p.html","lineNumber":8,"columnNumber":2}]}}})J") +
            ev("Log.entryAdded",
               R"J({"entry":{"source":"network","level":"error","text":"Failed to load resource","timestamp":1004,"url":"http://h/x.png"}})J") +
            ev("Log.entryAdded",
               R"J({"entry":{"source":"violation","level":"verbose","text":"'click' handler took 300ms","timestamp":1005,)J"
               R"J("url":"http://h/p.html","lineNumber":12}})J");
      }
      sendAll(fd, before + serverFrame("{\"id\":" + id + ",\"result\":" + result + "}") + after);
    }
  });
  auto conn = testing::connectSession(peer);
  ASSERT_TRUE(conn);
  auto log = ConsoleLog::start(conn.get());
  ASSERT_TRUE(log.has_value()) << log.error().message();
  // The messages after the last answer are read by whoever waits for them.
  conn->waitEvents(Clock::now() + std::chrono::seconds(5), [&] { return (*log)->count() >= 5; });
  ASSERT_EQ((*log)->count(), 5u);
  std::vector<ConsoleEntry> entries = (*log)->since(0);
  EXPECT_EQ(consoleText(entries),
            "warning\tconsole\thttp://h/a.js:5\ttwo\\nlines\n"
            "verbose\tconsole\t\tdbg\n"
            "error\texception\thttp://h/p.html:9\tUncaught Error: boom\\nat g (http://h/p.html:9:3)\n"
            "error\tnetwork\thttp://h/x.png\tFailed to load resource\n"
            "verbose\tviolation\thttp://h/p.html:13\t'click' handler took 300ms\n");
  EXPECT_EQ((*log)->since(3).size(), 2u);
  EXPECT_TRUE((*log)->since(9).empty());
  EXPECT_EQ((*log)->dropped(), 0u);
  std::string json = consoleJson(std::span(entries).subspan(2, 1));
  EXPECT_EQ(json,
            "[\n  {\n    \"level\": \"error\",\n    \"source\": \"exception\",\n    \"text\": \"Uncaught Error: boom\",\n"
            "    \"url\": \"http://h/p.html\",\n    \"line\": 9,\n    \"stack\": \"at g (http://h/p.html:9:3)\",\n"
            "    \"timestamp\": 1003\n  }\n]\n");
  log->reset();
  conn.reset();
  std::lock_guard lk(mu);
  EXPECT_EQ(methods, (std::vector<std::string>{"Runtime.evaluate", "Runtime.enable", "Log.enable", "Log.startViolationsReport"}));
}

// The log keeps 10,000 entries; the ones after are counted, by level too,
// so that an error logged late still counts.
TEST(ConsoleLog, CountsWhatItHasNoRoomFor) {
  testing::TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    for (;;) {
      std::string f = readClientFrame(fd);
      if (f.empty()) return;
      auto doc = parseJson(std::string_view(f));
      std::string method(jsonStr(&doc->root, "method"));
      std::string id = std::to_string(static_cast<int64_t>(jsonNum(&doc->root, "id")));
      std::string result = method == "Runtime.evaluate" ? R"J({"result":{"type":"number","value":1000}})J" : "{}";
      std::string after;
      if (method == "Log.startViolationsReport") {
        for (size_t i = 0; i < ConsoleLog::kMaxEntries; i++) {
          after += ev("Runtime.consoleAPICalled", R"J({"type":"log","args":[{"type":"string","value":"x"}],"timestamp":1001})J");
        }
        after += ev("Runtime.consoleAPICalled", R"J({"type":"warning","args":[],"timestamp":1002})J");
        after += ev("Runtime.consoleAPICalled", R"J({"type":"error","args":[],"timestamp":1002})J");
        after += ev("Log.entryAdded", R"J({"entry":{"source":"network","level":"error","text":"x","timestamp":1003}})J");
      }
      sendAll(fd, serverFrame("{\"id\":" + id + ",\"result\":" + result + "}") + after);
    }
  });
  auto conn = testing::connectSession(peer);
  ASSERT_TRUE(conn);
  auto log = ConsoleLog::start(conn.get());
  ASSERT_TRUE(log.has_value()) << log.error().message();
  conn->waitEvents(Clock::now() + std::chrono::seconds(10), [&] { return (*log)->dropped() >= 3; });
  EXPECT_EQ((*log)->count(), ConsoleLog::kMaxEntries);
  EXPECT_EQ((*log)->dropped(), 3u);
  EXPECT_EQ((*log)->atLeast("error"), 2u);
  EXPECT_EQ((*log)->atLeast("warning"), 3u);
  EXPECT_EQ((*log)->atLeast("info"), ConsoleLog::kMaxEntries + 3);
  log->reset();
}

}  // namespace
}  // namespace brovik
