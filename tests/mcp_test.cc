// mcp: brovik as an MCP server, driven by the protocol's own client
// library (npm @modelcontextprotocol/sdk over its stdio transport) against
// the shared browser. tests/mcp_client.mjs makes the calls and reports
// what it saw; the checks are here.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"
#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

// The folder the SDK is installed in (npm --prefix): BROVIK_MCP_SDK, else
// /tmp/brovik-mcp-sdk (scripts/install-deps). Empty when it is missing.
std::string sdkDir() {
  const char* env = std::getenv("BROVIK_MCP_SDK");
  std::string dir = env && *env ? env : "/tmp/brovik-mcp-sdk";
  if (access((dir + "/node_modules/@modelcontextprotocol/sdk/package.json").c_str(), R_OK) != 0) return "";
  return dir;
}

std::string nodePath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/node";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

class Mcp : public BrowserTest {
 protected:
  void SetUp() override {
    if (sdkDir().empty() || nodePath().empty()) {
      GTEST_SKIP() << "MCP client test skipped: needs node and the npm package @modelcontextprotocol/sdk, installed "
                      "by scripts/install-deps into /tmp/brovik-mcp-sdk (or the folder named by BROVIK_MCP_SDK)";
    }
  }

  // Runs a scenario of the client script against the fixture page and
  // returns what it saw.
  JsonDoc scenario(const std::string& name) {
    std::string script = fixturesDir() + "/../mcp_client.mjs";
    RunResult r = runProgram(nodePath(), {script, sdkDir(), brovikPath(), Chromium::shared().portText(), name,
                                          site_.url("/mcp.html")});
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = parseJson(r.out);
    EXPECT_TRUE(doc) << r.out << r.err;
    if (!doc) return {};
    // Nothing but protocol messages on standard output, nothing said on
    // standard error.
    EXPECT_EQ(jsonStr(&doc->root, "stderr"), "");
    return std::move(*doc);
  }

  static std::string json(const JsonValue* v) {
    if (!v) return "(none)";
    auto t = toJson(*v);
    return t ? *t : t.error().message();
  }

  HttpServer site_{serveFixture};
};

TEST_F(Mcp, PageActionsThroughTheClientLibrary) {
  JsonDoc seen = scenario("page");
  const JsonValue& s = seen.root;
  EXPECT_EQ(jsonStr(&s, "protocol"), "2025-06-18");
  EXPECT_EQ(jsonStr(jsonObj(&s, "server"), "name"), "brovik");

  // Every tool has a schema; the required members and enums are there.
  const JsonValue* tools = jsonObj(&s, "tools");
  ASSERT_NE(tools, nullptr);
  for (std::string_view name :
       {"navigate", "snapshot", "click", "fill", "type", "press", "hover", "select", "check", "uncheck", "upload",
        "scroll", "wait_text", "wait_url", "wait_js", "evaluate", "get_html", "screenshot", "console", "dialog",
        "tabs"}) {
    const JsonValue* schema = jsonObj(tools, name);
    ASSERT_NE(schema, nullptr) << name;
    EXPECT_EQ(jsonStr(schema, "type"), "object") << name;
    EXPECT_NE(jsonObj(schema, "properties"), nullptr) << name;
  }
  EXPECT_EQ(json(jsonObj(tools, "navigate")->find("required")), R"(["url"])");
  EXPECT_EQ(json(jsonObj(jsonObj(jsonObj(tools, "click"), "properties"), "button")->find("enum")),
            R"(["left","right","middle"])");
  EXPECT_EQ(json(jsonObj(jsonObj(jsonObj(tools, "tabs"), "properties"), "action")->find("enum")),
            R"(["list","new","close","activate"])");

  EXPECT_NE(jsonStr(&s, "outline").find("- button \"Sumar\" [ref=e"), std::string_view::npos) << jsonStr(&s, "outline");
  // A click prints nothing; one, then two more by the same ref.
  EXPECT_EQ(json(s.find("click")), R"({"content":[],"isError":false})");
  EXPECT_EQ(json(s.find("clickTwice")), R"({"content":[],"isError":false})");
  EXPECT_EQ(jsonStr(&s, "counter"), "3");
  EXPECT_EQ(json(s.find("fill")), R"({"content":[],"isError":false})");
  EXPECT_EQ(jsonStr(&s, "value"), "hola mundo");
  EXPECT_EQ(json(s.find("evaluate")), R"({"content":[{"text":"[2,\"mcp\"]\n","type":"text"}],"isError":false})");

  // The screenshot is one PNG image of the viewport, in device pixels.
  EXPECT_EQ(json(s.find("shotTypes")), R"(["image image/png"])");
  const JsonValue* shot = jsonObj(&s, "shot");
  const JsonValue* viewport = s.find("viewport");
  ASSERT_TRUE(viewport && viewport->isArray() && viewport->asArray().size() == 2) << json(viewport);
  EXPECT_TRUE(shot->find("png")->asBool()) << json(shot);
  EXPECT_TRUE(shot->find("complete")->asBool()) << json(shot);
  EXPECT_EQ(jsonNum(shot, "width"), viewport->asArray()[0].asNumber());
  EXPECT_EQ(jsonNum(shot, "height"), viewport->asArray()[1].asNumber());
}

TEST_F(Mcp, FailuresAreToolErrorsAndBadArgumentsInvalidParams) {
  JsonDoc seen = scenario("faults");
  const JsonValue& s = seen.root;
  // The message a one-shot click prints, as the tool's error.
  RunResult oneShot = run({"click", "--selector", "#covered", "--timeout", "0"});
  ASSERT_EQ(oneShot.status, 1);
  ASSERT_TRUE(oneShot.err.ends_with("\n"));
  std::string message = oneShot.err.substr(0, oneShot.err.size() - 1);
  EXPECT_NE(message.find("cubierto por"), std::string::npos) << message;
  JsonWriter w;
  w.string(message);
  EXPECT_EQ(json(s.find("covered")), R"({"content":[{"text":)" + w.text() + R"(,"type":"text"}],"isError":true})");

  // A ref from the document before a navigation is refused, and nothing
  // was clicked.
  const JsonValue* stale = jsonObj(&s, "stale");
  EXPECT_TRUE(stale->find("isError")->asBool()) << json(stale);
  EXPECT_NE(json(stale).find("obsoleta: su documento ya no esta"), std::string::npos) << json(stale);
  EXPECT_EQ(jsonStr(&s, "counterAfterStale"), "0");
  EXPECT_EQ(eval("count"), "0");

  // Invalid params (-32602), naming the argument.
  EXPECT_EQ(jsonNum(jsonObj(&s, "malformed"), "code"), -32602);
  EXPECT_NE(jsonStr(jsonObj(&s, "malformed"), "message").find("argumento ref: debe ser texto (es number)"),
            std::string_view::npos)
      << json(s.find("malformed"));
  EXPECT_EQ(jsonNum(jsonObj(&s, "unknown"), "code"), -32602);
  EXPECT_NE(jsonStr(jsonObj(&s, "unknown"), "message").find("argumento desconocido: \"force\""), std::string_view::npos)
      << json(s.find("unknown"));
  EXPECT_EQ(jsonNum(jsonObj(&s, "together"), "code"), -32602);
  EXPECT_NE(jsonStr(jsonObj(&s, "together"), "message").find("selector y ref no se combinan"), std::string_view::npos)
      << json(s.find("together"));
  EXPECT_EQ(jsonNum(jsonObj(&s, "ontoStdout"), "code"), -32602);
  EXPECT_NE(json(s.find("ontoStdout")).find("argumento out: es la salida de los mensajes del protocolo"),
            std::string::npos)
      << json(s.find("ontoStdout"));

  // A dialog fails the calls at once, with its text, until the dialog
  // tool answers it.
  for (const char* what : {"asking", "whileOpen"}) {
    const JsonValue* r = jsonObj(&s, what);
    EXPECT_TRUE(r && r->find("isError")->asBool()) << what << " " << json(r);
    EXPECT_NE(json(r).find(R"(dialogo JS abierto: confirm \"seguro?\")"), std::string::npos) << what << " " << json(r);
  }
  EXPECT_EQ(json(s.find("answer")),
            R"({"content":[{"text":"brovik: dialogo confirm \"seguro?\" aceptado","type":"text"}],"isError":false})");
  EXPECT_EQ(jsonStr(&s, "said"), "true");
}

// A cancelled wait ends at once: the next call is answered within a
// second of the cancel, not after the wait's 30 s.
TEST_F(Mcp, CancelledWaitEndsAtOnce) {
  JsonDoc seen = scenario("cancel");
  const JsonValue& s = seen.root;
  EXPECT_EQ(jsonStr(jsonObj(&s, "afterWaitText"), "value"), "0");
  EXPECT_LT(jsonNum(jsonObj(&s, "afterWaitText"), "ms"), 1000) << json(s.find("afterWaitText"));
  EXPECT_TRUE(s.find("checksSeen")->asBool());
  EXPECT_EQ(jsonStr(jsonObj(&s, "afterWaitJs"), "value"), "3");
  EXPECT_LT(jsonNum(jsonObj(&s, "afterWaitJs"), "ms"), 1000) << json(s.find("afterWaitJs"));
  // So does an evaluation waiting for a promise that never settles.
  EXPECT_EQ(jsonStr(jsonObj(&s, "afterEvaluate"), "value"), "9");
  EXPECT_LT(jsonNum(jsonObj(&s, "afterEvaluate"), "ms"), 1000) << json(s.find("afterEvaluate"));
}

// The session's page closing under the server is not the end of it: a
// later call reaches the browser again, on its first page. (The test
// leaves the browser with that new tab as its only page.)
TEST_F(Mcp, ReachesTheBrowserAgainAfterItsPageClosed) {
  JsonDoc seen = scenario("reconnect");
  const JsonValue& s = seen.root;
  const std::string second = R"({"content":[{"text":"?dos\n","type":"text"}],"isError":false})";
  // The first call after the close may still find the old session (its
  // end not told yet) and fail; the next one connects again.
  const JsonValue* first = jsonObj(&s, "first");
  if (!first || !first->find("isError")->asBool()) {
    EXPECT_EQ(json(first), second);
  }
  EXPECT_EQ(json(s.find("second")), second);
}

}  // namespace
}  // namespace brovik::e2e
