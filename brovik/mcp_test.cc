// The MCP server's pieces without a browser: the tool table against the
// subcommands' flags, the checking of arguments, and the protocol with a
// scripted runner in place of the session.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "brovik/describe.h"
#include "brovik/dispatch.h"
#include "brovik/mcp_server.h"
#include "brovik/mcp_tools.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

// Every argument of every tool is a flag its subcommand defines (a
// renamed flag would leave the argument without a type), every tool runs
// a subcommand a batch line may run, and the schema holds what a client
// needs.
TEST(McpTools, EveryArgumentIsAFlagOfItsSubcommand) {
  auto doc = parseJson(mcpToolsJson());
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_TRUE(doc->root.isArray());
  std::set<std::string_view> words;
  for (const auto& s : subcommands()) {
    if (s.inBatch) words.insert(s.word);
  }
  std::set<std::string_view> names;
  for (const JsonValue& tool : doc->root.asArray()) {
    std::string_view name = jsonStr(&tool, "name");
    EXPECT_TRUE(names.insert(name).second) << "repeated " << name;
    EXPECT_NE(jsonStr(&tool, "description"), "") << name;
    const JsonValue* schema = jsonObj(&tool, "inputSchema");
    ASSERT_NE(schema, nullptr) << name;
    EXPECT_EQ(jsonStr(schema, "type"), "object") << name;
    const JsonValue* props = jsonObj(schema, "properties");
    ASSERT_NE(props, nullptr) << name;
    for (const JsonMember& p : props->asObject()) {
      EXPECT_NE(jsonStr(&p.value, "type"), "") << name << "." << p.key;
      EXPECT_NE(jsonStr(&p.value, "description"), "") << name << "." << p.key;
      EXPECT_EQ(jsonStr(&p.value, "description").find("--"), std::string_view::npos) << name << "." << p.key;
    }
    if (const JsonValue* required = schema->find("required")) {
      for (const JsonValue& r : required->asArray()) EXPECT_NE(props->find(r.asString()), nullptr) << name;
    }
  }
  for (const McpTool& t : mcpTools()) {
    std::string_view run = t.run;
    if (size_t colon = run.find(':'); colon != std::string_view::npos) {
      // Each choice's first word.
      for (size_t at = colon; at != std::string_view::npos; at = run.find(',', at + 1)) {
        std::string_view choice = run.substr(at + 1);
        choice = choice.substr(choice.find('=') + 1);
        choice = choice.substr(0, choice.find_first_of(" ,"));
        EXPECT_TRUE(words.contains(choice)) << t.name << ": " << choice;
      }
    } else {
      EXPECT_TRUE(words.contains(run)) << t.name;
    }
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The command line of a call, or "error: " and why it is invalid params.
std::string commandOf(std::string_view tool, std::string_view arguments) {
  auto doc = parseJson(arguments);
  if (!doc) return "bad fixture: " + doc.error().message();
  auto cmd = mcpCommand(tool, &doc->root);
  if (!cmd) return "error: " + cmd.error().message();
  return joined(cmd->words) + (cmd->image ? " [image " + cmd->format + "]" : "");
}

TEST(McpTools, ArgumentsBecomeFlagsOrInvalidParams) {
  struct Case {
    std::string_view tool, args, want;
  };
  const Case cases[] = {
      // Values go after "=": one that starts with a dash stays a value.
      {"fill", R"({"ref":"e3-87c2","text":"-rf"})", "fill --ref=e3-87c2 --text=-rf"},
      {"click", R"({"selector":"#b","timeout":0,"button":"middle","count":2})",
       "click --selector=#b --timeout=0 --button=middle --count=2"},
      {"wait_text", R"({"text":"Hola","exact":true,"timeout":30})", "wait-text --text=Hola --exact=true --timeout=30"},
      {"select", R"({"selector":"#s","value":["a","b"]})", "select --selector=#s --value=a --value=b"},
      // null is an argument left out.
      {"navigate", R"({"url":"http://x/","timeout":null})", "navigate --url=http://x/"},
      {"get_html", "null", "get-html"},
      // The chooser picks the subcommand and its fixed flags.
      {"tabs", R"({"action":"close","id":"T1"})", "close-tab --id=T1"},
      {"tabs", R"({"action":"list"})", "list-tabs"},
      {"dialog", R"({"action":"accept","text":"si"})", "dialog --accept --text=si"},
      {"dialog", R"({"action":"dismiss"})", "dialog --dismiss"},
      // A screenshot comes back as an image unless it goes to a file.
      {"screenshot", R"({})", "screenshot [image png]"},
      {"screenshot", R"({"format":"jpeg","full_page":true})", "screenshot --full-page=true --format=jpeg [image jpeg]"},
      {"screenshot", R"({"out":"/tmp/a.png"})", "screenshot --out=/tmp/a.png"},

      {"nope", "{}", "error: herramienta desconocida: \"nope\""},
      {"click", "[1]", "error: arguments debe ser un objeto (es array)"},
      {"click", R"({"selector":"#b","sel":"x"})", "error: argumento desconocido: \"sel\""},
      {"click", R"({"timeout":1})", "error: falta el argumento ref o selector"},
      {"select", R"({"selector":"#s"})", "error: falta el argumento value, label o index"},
      {"navigate", R"({"timeout":1})", "error: falta el argumento url"},
      {"navigate", R"({"url":5})", "error: argumento url: debe ser texto (es number)"},
      {"click", R"({"ref":"e1-0000","timeout":"5"})", "error: argumento timeout: debe ser un entero (es string)"},
      {"click", R"({"ref":"e1-0000","timeout":1.5})", "error: argumento timeout: debe ser un entero (es 1.5)"},
      {"wait_text", R"({"text":"a","exact":"yes"})", "error: argumento exact: debe ser true o false (es string)"},
      {"upload", R"({"ref":"e1-0000","file":"/a"})", "error: argumento file: debe ser una lista de textos (es string)"},
      {"upload", R"({"ref":"e1-0000","file":["/a",1]})", "error: argumento file: debe ser una lista de textos (tiene number)"},
      {"click", R"({"ref":"e1-0000","button":"up"})", "error: argumento button: debe ser left, right o middle (no \"up\")"},
      {"tabs", R"({"action":"open"})", "error: argumento action: debe ser list, new, close o activate (no \"open\")"},
      {"tabs", R"({"action":"list","id":"T1"})", "error: argumento id: no vale con action list"},
      {"tabs", R"({})", "error: falta el argumento action"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandOf(c.tool, c.args), c.want) << c.tool << " " << c.args;
}

TEST(McpTools, MessagesNameArgumentsInPlaceOfFlags) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"--selector y --ref no se combinan", "selector y ref no se combinan"},
      {"invalid value \"1000\" for flag -count: value out of range", "invalid value \"1000\" for flag count: value out of range"},
      {"--width y --height van juntos", "width y height van juntos"},
      {"screenshot: --full-page (con --selector)", "screenshot: full_page (con selector)"},
      // Dashes that name no flag stay.
      {"wait-text: -5 y a - b, x--y", "wait-text: -5 y a - b, x--y"},
  };
  for (const Case& c : cases) EXPECT_EQ(argumentNames(c.in), c.want);
}

// A server whose answers the test reads, with a runner the test scripts.
class Server {
 public:
  explicit Server(McpRunner run)
      : server_([this](std::string_view m) { return write(m); }, std::move(run), "9.9.9") {}

  ~Server() {
    server_.endOfInput();
    if (serving_.joinable()) serving_.join();
  }

  void start() {
    serving_ = std::thread([this] { served_ = server_.serve(); });
  }
  void send(std::string_view line) { server_.receive(line); }
  void end() {
    server_.endOfInput();
    serving_.join();
  }
  bool served() const { return served_; }

  // Waits until n answers have been written (or 10 s have passed) and
  // returns them all.
  std::vector<std::string> answers(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return out_.size() >= n; });
    return out_;
  }
  void failWrites() {
    std::lock_guard lk(mu_);
    failWrites_ = true;
  }

 private:
  bool write(std::string_view m) {
    std::lock_guard lk(mu_);
    if (failWrites_) return false;
    out_.emplace_back(m);
    cv_.notify_all();
    return true;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> out_;
  bool failWrites_ = false;
  McpServer server_;
  std::thread serving_;
  bool served_ = false;
};

// A runner that answers with the call's command line.
McpOutcome echo(const McpCommand& cmd) {
  McpOutcome o;
  o.content.push_back({false, joined(cmd.words), {}});
  return o;
}

TEST(McpServer, AnswersTheVersionAskedForWhenItKnowsIt) {
  struct Case {
    std::string_view asked, answered;
  };
  const Case cases[] = {
      {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
      {"2025-11-25", "2025-06-18"}, {"", "2025-06-18"},
  };
  for (const Case& c : cases) {
    Server s(echo);
    s.send(fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{{"protocolVersion":"{}"}}}})", c.asked));
    auto out = s.answers(1);
    ASSERT_EQ(out.size(), 1u);
    auto doc = parseJson(out[0]);
    ASSERT_TRUE(doc);
    const JsonValue* result = jsonObj(&doc->root, "result");
    EXPECT_EQ(jsonStr(result, "protocolVersion"), c.answered) << c.asked;
    EXPECT_EQ(jsonStr(jsonObj(result, "serverInfo"), "version"), "9.9.9");
    EXPECT_NE(jsonObj(jsonObj(result, "capabilities"), "tools"), nullptr);
  }
}

// Malformed messages get JSON-RPC's errors; notifications and responses
// get no answer at all.
TEST(McpServer, RefusesMalformedMessages) {
  Server s(echo);
  const std::string_view lines[] = {
      "{not json",
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
      R"("ping")",
      R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
      R"({"jsonrpc":"1.0","id":2,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":"tres","method":"resources/list"})",
      R"({"jsonrpc":"2.0","id":4,"method":7})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"notifications/unknown","params":{}})",
      R"~({"jsonrpc":"2.0","id":99,"result":{}})~",
      "",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"click","arguments":{"ref":7}}})",
      R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[1]})",
      R"({"jsonrpc":"2.0","id":8,"method":"ping"})",
  };
  for (auto line : lines) s.send(line);
  auto out = s.answers(11);
  const std::vector<std::string> want = {
      R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"JSON no valido: )~",
      R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"no se admiten lotes de mensajes"}})~",
      R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"el mensaje debe ser un objeto (es string)"}})~",
      R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id debe ser texto o numero (es object)"}})~",
      R"~({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"jsonrpc debe ser \"2.0\""}})~",
      R"~({"jsonrpc":"2.0","id":"tres","error":{"code":-32601,"message":"metodo desconocido: \"resources/list\""}})~",
      R"~({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"method debe ser texto (es number)"}})~",
      R"~({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"falta name, el nombre de la herramienta"}})~",
      R"~({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"argumento ref: debe ser texto (es number)"}})~",
      R"~({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"params debe ser un objeto (es array)"}})~",
      R"~({"jsonrpc":"2.0","id":8,"result":{}})~",
  };
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out[0].starts_with(want[0])) << out[0];
  for (size_t i = 1; i < want.size(); i++) EXPECT_EQ(out[i], want[i]);
}

// Calls run in the order they came and each answer carries its own id;
// the server ends once the input has ended and the last call ran.
TEST(McpServer, RunsCallsInOrderAndEndsAfterTheLast) {
  Server s(echo);
  s.send(R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"evaluate","arguments":{"js":"1"}}})");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_html"}})");
  s.start();
  s.end();
  auto out = s.answers(2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0],
            R"({"jsonrpc":"2.0","id":"a","result":{"content":[{"type":"text","text":"evaluate --js=1"}],"isError":false}})");
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"get-html"}],"isError":false}})");
  EXPECT_TRUE(s.served());
}

// A runner that waits as a long wait does until it is cancelled, and
// tells when it has started.
struct Waiting {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool cut = false;
  McpOutcome operator()(const McpCommand& cmd) {
    if (cmd.words[0] != "wait-text") return echo(cmd);
    {
      std::lock_guard lk(mu);
      started++;
    }
    cv.notify_all();
    cut = !pauseUnlessCancelled(std::chrono::seconds(30));
    McpOutcome o;
    o.isError = true;
    o.content.push_back({false, "brovik: wait-text: cdp wait text: cancelado", {}});
    return o;
  }
  void awaitStart() {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return started > 0; });
  }
};

// notifications/cancelled cuts the running call's wait at once and its
// answer is not sent; a call still queued is dropped; pings are answered
// while a call runs.
TEST(McpServer, CancelledCallsAreCutAndNotAnswered) {
  Waiting waiting;
  Server s([&](const McpCommand& cmd) { return waiting(cmd); });
  s.start();
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_text","arguments":{"text":"x"}}})");
  waiting.awaitStart();
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait_text","arguments":{"text":"y"}}})");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  ASSERT_EQ(s.answers(1).size(), 1u);
  EXPECT_EQ(s.answers(1)[0], R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // The queued one first, then the running one; a cancel for an id never
  // seen changes nothing.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})");
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"x"}})");
  s.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_html"}})");
  auto out = s.answers(2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"get-html"}],"isError":false}})");
  s.end();
  EXPECT_EQ(waiting.started, 1);
  EXPECT_TRUE(waiting.cut);
  EXPECT_EQ(s.answers(0).size(), 2u);  // nothing for the cancelled call
}

// An answer that cannot be written ends the server: nobody reads it.
TEST(McpServer, EndsWhenAnAnswerCannotBeWritten) {
  Server s(echo);
  s.failWrites();
  s.start();
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_html"}})");
  s.end();
  EXPECT_FALSE(s.served());
}

TEST(McpServer, ResultsCarryTextImagesAndErrors) {
  McpOutcome o;
  o.isError = true;
  o.content.push_back({false, "brovik: click: \"x\"\n", {}});
  o.content.push_back({true, "iVBORw0K", "image/png"});
  EXPECT_EQ(mcpResultJson(o),
            R"({"content":[{"type":"text","text":"brovik: click: \"x\"\n"},)"
            R"({"type":"image","data":"iVBORw0K","mimeType":"image/png"}],"isError":true})");
}

}  // namespace
}  // namespace brovik
