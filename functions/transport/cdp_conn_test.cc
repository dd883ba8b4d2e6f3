// The CDP session against scripted peers: commands and answers, events,
// session ids, lost connections and time limits.

#include "functions/transport/cdp_conn.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "functions/transport/cdp_connect.h"
#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "functions/support/text_form.h"

namespace brovik {
namespace {

using testing::readClientFrame;
using testing::sendAll;
using testing::serverFrame;
using testing::TestPeer;

std::unique_ptr<CDPConn> connectTo(const TestPeer& peer) { return testing::connectSession(peer); }

// The id and the method of a command as the peer received it.
int64_t idOf(const std::string& frame) {
  // A frame that is not JSON, such as the empty one read when the client has gone, gives -1, which
  // no real command has, since their ids start at 1.
  auto doc = parseJson(std::string_view(frame));
  return doc ? static_cast<int64_t>(jsonNum(&doc->root, "id")) : -1;
}
std::string methodOf(const std::string& frame) {
  auto doc = parseJson(std::string_view(frame));
  return doc ? std::string(jsonStr(&doc->root, "method")) : std::string();
}

// Puts rest between the id and the closing brace, so it starts with a comma or is empty: answer(3,
// ",\"result\":{}") sends {"id":3,"result":{}}. A rest with an unclosed brace makes the message
// broken JSON on purpose.
std::string answer(int64_t id, std::string_view rest) {
  return serverFrame("{\"id\":" + std::to_string(id) + std::string(rest) + "}");
}

// Four commands are sent but the peer sees three. The one with NaN takes number 3 and fails while
// being encoded, so the ids on the wire are 1, 2 and 4.
TEST(CdpSession, NumbersAndEncodesCommands) {
  std::vector<std::string> seen;
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    for (int i = 0; i < 3; i++) {
      std::string f = readClientFrame(fd);
      seen.push_back(f);
      sendAll(fd, answer(idOf(f), ",\"result\":{}"));
    }
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  std::string lt = "<&>\xff";
  JsonValue params = JsonValue::object({{"z", JsonValue::number(1)}, {"a", JsonValue::string(lt)}});
  ASSERT_TRUE(c->sendCDP("A.first", &params).has_value());
  // An empty params object must be left out of the frame just like a missing one.
  JsonValue empty = JsonValue::object();
  ASSERT_TRUE(c->sendCDP("A.second", &empty).has_value());
  JsonValue bad = JsonValue::object({{"x", JsonValue::number(std::nan(""))}});
  auto r = c->sendCDP("A.bad", &bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp send: marshal: json: unsupported value: NaN");
  ASSERT_TRUE(c->sendCDP("A.fourth").has_value());
  c.reset();
  // The peer stores each frame before it answers, so all three are in the list once the last
  // command has returned.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"({"id":1,"method":"A.first","params":{"a":"\u003c\u0026\u003e\ufffd","z":1}})");
  EXPECT_EQ(seen[1], R"({"id":2,"method":"A.second"})");
  EXPECT_EQ(seen[2], R"({"id":4,"method":"A.fourth"})");
}

TEST(CdpSession, ConcurrentCallersGetTheirOwnResponses) {
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    // Both commands are read before either is answered, so both callers wait at the same time. A
    // session that matched answers by order of arrival and not by id would hand each caller the
    // other's result.
    std::string a = readClientFrame(fd);
    std::string b = readClientFrame(fd);
    // Answer in reverse order, each with its own method name echoed.
    for (const std::string* f : {&b, &a}) {
      auto doc = parseJson(std::string_view(*f));
      // Which thread sends first is not fixed, so the method to echo is taken from the frame
      // itself.
      std::string method(jsonStr(&doc->root, "method"));
      sendAll(fd, answer(idOf(*f), ",\"result\":{\"m\":\"" + method + "\"}"));
    }
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  std::string r1, r2;
  std::thread t1([&] {
    auto r = c->sendCDP("One");
    if (r) r1 = std::string(jsonStr(&r->root, "m"));
  });
  std::thread t2([&] {
    auto r = c->sendCDP("Two");
    if (r) r2 = std::string(jsonStr(&r->root, "m"));
  });
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "One");
  EXPECT_EQ(r2, "Two");
}

// sendAll writes every command before it waits: the peer reads all
// three before it answers any, then answers out of order, one with an
// error and one not at all; each caller's answer is its own command's,
// and the one left unanswered ends at the deadline without the others.
TEST(CdpSession, SendAllSendsEveryCommandBeforeWaiting) {
  std::vector<std::string> seen;
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    for (int i = 0; i < 3; i++) seen.push_back(readClientFrame(fd));
    sendAll(fd, answer(idOf(seen[2]), ",\"error\":{\"code\":-32000,\"message\":\"no\"}"));
    sendAll(fd, answer(idOf(seen[0]), ",\"result\":{\"m\":\"" + methodOf(seen[0]) + "\"}"));
    // The second is never answered; the connection stays until the end.
    (void)readClientFrame(fd);
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  JsonValue params = JsonValue::object({{"k", JsonValue::number(1)}});
  const CdpCommand commands[] = {{"A.one", &params}, {"A.two", nullptr}, {"A.three", nullptr}};
  auto answers = c->sendAll(commands, Clock::now() + std::chrono::milliseconds(300));
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].has_value()) << answers[0].error().message();
  EXPECT_EQ(jsonStr(&answers[0]->root, "m"), "A.one");
  ASSERT_FALSE(answers[1].has_value());
  EXPECT_EQ(answers[1].error().message(), "cdp A.two: sin respuesta antes del plazo");
  ASSERT_FALSE(answers[2].has_value());
  EXPECT_EQ(answers[2].error().message(), "cdp A.three: error -32000: no");
  c.reset();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"({"id":1,"method":"A.one","params":{"k":1}})");
  EXPECT_EQ(seen[1], R"({"id":2,"method":"A.two"})");
  EXPECT_EQ(seen[2], R"({"id":3,"method":"A.three"})");
}

// Each case completes the response to one command and states what sendCDP makes of it: a result,
// nil when there is none, or an error. An error wins over a result in the same message, and an
// error without a message leaves the text after the last colon empty.
TEST(CdpSession, ResponseShapes) {
  struct Case {
    std::string rest;  // the response after its id
    std::string want;  // text form of the result, or the error
    bool isError;
  } cases[] = {
      {",\"result\":{\"a\":[1,\"x\"]}", "map[a:[1 x]]", false},
      {"", "<nil>", false},
      {",\"result\":null", "<nil>", false},
      {",\"error\":{\"code\":-32000,\"message\":\"boom\"},\"result\":{}", "cdp M: error -32000: boom", true},
      {",\"error\":{\"code\":5}", "cdp M: error 5: ", true},
      {",\"method\":\"Ev\",\"result\":{\"r\":1}", "map[r:1]", false},
      {",\"result\":7", "cdp M: error 0: respuesta ilegible: cdp message: result is not an object", true},
      {",\"result\":{\"a\":", "cdp M: error 0: respuesta ilegible: *", true},
  };
  // The last two cases are unreadable in different ways. {"id":1,"result":7} is JSON, so the
  // decoder already has the id when it refuses the result; {"id":1,"result":{"a":} is not, and the
  // id is recovered from the raw text. Either way the waiting command fails at once.
  for (const auto& c : cases) {
    TestPeer peer([&](int fd) {
      testing::acceptWebSocket(fd);
      std::string f = readClientFrame(fd);
      // Noise first: an unknown id, an unknown event, JSON of the wrong shape.
      sendAll(fd, answer(999, ",\"result\":{}"));
      sendAll(fd, serverFrame("{\"method\":\"Nobody.listens\"}"));
      sendAll(fd, serverFrame("{\"method\":5}"));
      sendAll(fd, serverFrame("[1,2]"));
      sendAll(fd, answer(idOf(f), c.rest));
      // Keeps the connection open while the client checks its result; otherwise the end of the
      // stream could be what the command reports.
      readClientFrame(fd);  // until the client goes
    });
    bool eventSeen = false;
    auto conn = connectTo(peer);
    ASSERT_TRUE(conn);
    // Listens for the method that one of the responses carries beside its id. That message has to
    // go to the waiting command alone.
    auto cancel = conn->OnEvent("Ev", [&](std::string_view, const JsonValue*) { eventSeen = true; });
    auto r = conn->sendCDP("M");
    if (c.isError) {
      ASSERT_FALSE(r.has_value()) << c.rest;
      // A star stands for any further text, so the JSON parser's own wording is not pinned down
      // here.
      if (c.want.ends_with('*')) {
        EXPECT_TRUE(r.error().message().starts_with(c.want.substr(0, c.want.size() - 1))) << r.error().message();
      } else {
        EXPECT_EQ(r.error().message(), c.want);
      }
    } else {
      ASSERT_TRUE(r.has_value()) << c.rest << ": " << r.error().message();
      EXPECT_EQ(textForm(r->root), c.want) << c.rest;
    }
    EXPECT_FALSE(eventSeen) << "a response was dispatched as an event: " << c.rest;
    cancel();
  }
}

// The peer sends its events before the answer, and one thread reads both in order. When sendCDP
// returns, the handlers of those events have therefore finished, and calls can be read without a
// lock.
TEST(CdpSession, EventsReachHandlersInOrderDespiteAThrowingOne) {
  std::vector<std::string> calls;
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    std::string f = readClientFrame(fd);
    sendAll(fd, serverFrame("{\"method\":\"E.one\",\"params\":{\"n\":1}}"));
    sendAll(fd, serverFrame("{\"method\":\"E.none\"}"));
    sendAll(fd, answer(idOf(f), ",\"result\":{}"));
    f = readClientFrame(fd);
    sendAll(fd, serverFrame("{\"method\":\"E.one\",\"params\":{\"n\":2}}"));
    sendAll(fd, answer(idOf(f), ",\"result\":{}"));
    f = readClientFrame(fd);
    sendAll(fd, serverFrame("{\"method\":\"E.one\",\"params\":{\"n\":3}}"));
    sendAll(fd, answer(idOf(f), ",\"result\":{}"));
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  auto record = [&](std::string who) {
    return [&calls, who](std::string_view method, const JsonValue* p) {
      // A dash records that the handler got a null params pointer, as for E.none, whose message
      // has no params.
      calls.push_back(who + ":" + std::string(method) + ":" + (p ? formatNumber(jsonNum(p, "n")) : "-"));
    };
  };
  auto cancelA = c->OnEvent("E.one", record("a"));
  auto cancelThrow = c->OnEvent("E.one", [&](std::string_view, const JsonValue*) {
    calls.push_back("throw");
    throw std::runtime_error("handler failed");
  });
  auto cancelB = c->OnEvent("E.one", record("b"));
  auto cancelNone = c->OnEvent("E.none", record("n"));
  ASSERT_TRUE(c->sendCDP("Sync").has_value());
  // Removes the first two of three registrations, so the event with n = 2 reaches only b. After
  // cancelB the event with n = 3 reaches nobody, which is why the expected list ends with
  // b:E.one:2.
  cancelThrow();
  cancelA();
  cancelA();  // a second call does nothing
  ASSERT_TRUE(c->sendCDP("Sync").has_value());
  cancelB();
  ASSERT_TRUE(c->sendCDP("Sync").has_value());
  EXPECT_EQ(calls, (std::vector<std::string>{"a:E.one:1", "throw", "b:E.one:1", "n:E.none:-", "b:E.one:2"}));
  cancelNone();
  // A registration that is refused still returns a function, so callers can cancel without
  // checking it first.
  EXPECT_TRUE(c->OnEvent("", record("x")) != nullptr);
}

TEST(CdpSession, ConnectionEndFailsEveryWaitingCommandAndLaterOnes) {
  struct Case {
    std::string ending;  // what the peer sends before closing
    std::string text;
  } cases[] = {
      {"", "ws read: header: EOF"},
      {std::string("\x88\x00", 2), "ws read: connection close frame"},
      {std::string("\x81\x05" "ab", 4), "ws read: payload: unexpected EOF"},
  };
  // The first ending is a plain end of stream, and the second a close frame without payload. The
  // third announces five bytes and delivers two; its literal is split because "\x05ab" would be
  // read as a single escape.
  for (const auto& c : cases) {
    TestPeer peer([&](int fd) {
      testing::acceptWebSocket(fd);
      // Two reads before the ending make sure that both commands are registered and written when
      // the connection goes, so both are swept by the same read error.
      readClientFrame(fd);
      readClientFrame(fd);
      sendAll(fd, c.ending);
    });
    auto conn = connectTo(peer);
    ASSERT_TRUE(conn);
    Result<JsonDoc> r1 = fail("unset"), r2 = fail("unset");
    std::thread t1([&] { r1 = conn->sendCDP("First"); });
    std::thread t2([&] { r2 = conn->sendCDP("Second"); });
    t1.join();
    t2.join();
    ASSERT_FALSE(r1.has_value());
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r1.error().message(), "cdp First: error 0: " + c.text);
    EXPECT_EQ(r2.error().message(), "cdp Second: error 0: " + c.text);
    // This command is sent after the reader has ended. It is refused without a write, with the
    // reason the reader left behind.
    auto later = conn->sendCDP("Later");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message(), "cdp Later: error 0: " + c.text);
  }
}

// What proxies and grids add between brovik and the browser: pings,
// fragmented answers, texts of their own.
TEST(CdpSession, PeersInBetween) {
  struct Case {
    const char* name;
    // The bytes sent before the answer to the command with this id.
    std::function<std::string(int64_t id)> before;
    // The answer itself, "" for the usual single frame.
    std::function<std::string(int64_t id)> answer;
    std::string wantPong;  // the payload of the one pong expected, "-" for none
  };
  Case cases[] = {
      {"ping answered with its payload", [](int64_t) { return serverFrame("are you there?", kWsPing); }, nullptr,
       "are you there?"},
      {"empty ping", [](int64_t) { return serverFrame("", kWsPing); }, nullptr, ""},
      {"pong ignored", [](int64_t) { return serverFrame("unasked", kWsPong); }, nullptr, "-"},
      {"text that is not JSON dropped", [](int64_t) { return serverFrame("proxy says hello"); }, nullptr, "-"},
      {"JSON without id or method dropped", [](int64_t) { return serverFrame("{\"note\":1}"); }, nullptr, "-"},
      {"answer in three fragments, a ping between them", nullptr,
       [](int64_t id) {
         // For id 1 the three pieces are {"id" and :1,"res and ult":{"ok":true}}. None of them is
         // JSON alone, so the answer can be read only if the payloads are joined in order and the
         // ping between them is kept out.
         std::string text = "{\"id\":" + std::to_string(id) + ",\"result\":{\"ok\":true}}";
         std::string a = serverFrame(text.substr(0, 5), kWsText);
         a[0] = 0x01;  // not final
         std::string b = serverFrame(text.substr(5, 7), kWsContinuation);
         // Clears the final bit of a continuation frame. The last piece keeps its own, which is
         // what ends the message.
         b[0] = 0x00;
         return a + serverFrame("mid", kWsPing) + b + serverFrame(text.substr(12), kWsContinuation);
       },
       "mid"},
  };
  for (const auto& c : cases) {
    // A dash means that no pong was read, which keeps that apart from a pong with an empty
    // payload.
    std::string pong = "-";
    int pongOpcode = -1;
    {
      // The session is declared after the peer and so is destroyed first, which ends the script's
      // last read. The peer then goes at the end of the block, and the values its script wrote are
      // read only after that.
      TestPeer peer([&](int fd) {
        testing::acceptWebSocket(fd);
        int64_t id = idOf(readClientFrame(fd));
        if (c.before) sendAll(fd, c.before(id));
        sendAll(fd, c.answer ? c.answer(id) : answer(id, ",\"result\":{\"ok\":true}"));
        if (c.wantPong != "-") pong = readClientFrame(fd, &pongOpcode);
        readClientFrame(fd);
      });
      auto conn = connectTo(peer);
      ASSERT_TRUE(conn) << c.name;
      // A deadline far below the default limit, so a lost answer fails the test in seconds rather
      // than after two minutes.
      auto r = conn->sendCDP("M", nullptr, Clock::now() + std::chrono::seconds(5));
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(textForm(r->root), "map[ok:true]") << c.name;
    }
    EXPECT_EQ(pong, c.wantPong) << c.name;
    if (c.wantPong != "-") {
      EXPECT_EQ(pongOpcode, kWsPong) << c.name;
    }
  }
}

TEST(CdpSession, TextThatIsNotJsonLeavesTheCommandToItsTimeLimit) {
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    readClientFrame(fd);
    // The text has no "id" key to recover, so the message is dropped and nobody is told. The first
    // command then ends by its own deadline, and the second, on the same connection, shows that
    // the reader went on.
    sendAll(fd, serverFrame("garbage {"));
    std::string f = readClientFrame(fd);
    sendAll(fd, answer(idOf(f), ",\"result\":{\"ok\":true}"));
    readClientFrame(fd);
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  auto first = c->sendCDP("First", nullptr, Clock::now() + std::chrono::milliseconds(200));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "cdp First: sin respuesta antes del plazo");
  auto second = c->sendCDP("Second");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(textForm(second->root), "map[ok:true]");
}

// A pong written by the thread that reads while other threads write their
// commands: every frame arrives whole.
TEST(CdpSession, PongsAndCommandsNeverInterleave) {
  // Shared evenly by four sender threads, ten commands each.
  constexpr int kCommands = 40;
  int commands = 0, pongs = 0, broken = 0;
  auto peer = std::make_unique<TestPeer>([&](int fd) {
    testing::acceptWebSocket(fd);
    std::mutex sendMu;  // the peer's own frames must not interleave either
    std::thread pinger([fd, &sendMu] {
      for (int i = 0; i < 200; i++) {
        std::lock_guard lk(sendMu);
        sendAll(fd, serverFrame(std::string(100, 'p'), kWsPing));
      }
    });
    for (;;) {
      int op = -1;
      std::string f = readClientFrame(fd, &op);
      if (op == kWsPong) {
        pongs++;
        if (f != std::string(100, 'p')) broken++;
        // The last frame to arrive may be a pong or a command, so the same condition is checked
        // after both.
        if (pongs == 200 && commands == kCommands) break;
        continue;
      }
      // An empty text frame is how the script learns that the client has gone. Pongs have been
      // sorted out by opcode before this.
      if (f.empty()) break;
      // A frame cut into by another would no longer parse, and idOf then gives -1.
      if (idOf(f) <= 0) {
        broken++;
        continue;
      }
      commands++;
      {
        std::lock_guard lk(sendMu);
        sendAll(fd, answer(idOf(f), ",\"result\":{}"));
      }
      if (pongs == 200 && commands == kCommands) break;
    }
    pinger.join();
  });
  {
    auto c = connectTo(*peer);
    ASSERT_TRUE(c);
    // Large frames take long to write, which gives a pong from the reader thread a real chance to
    // cut in if the two did not share a lock.
    std::string big(200000, 'x');
    JsonValue params = JsonValue::object({{"big", JsonValue::string(big)}});
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; t++) {
      senders.emplace_back([&] {
        for (int i = 0; i < kCommands / 4; i++) EXPECT_TRUE(c->sendCDP("Big", &params).has_value());
      });
    }
    for (auto& t : senders) t.join();
  }
  // Waits for the script to end, so the counters it changed can be read here without a lock.
  peer.reset();
  EXPECT_EQ(commands, kCommands);
  EXPECT_EQ(pongs, 200);
  EXPECT_EQ(broken, 0);
}

TEST(CdpSession, DeadlineEndsAWaitWithoutAnswer) {
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    std::string f = readClientFrame(fd);
    // Blocks until the client leaves. The connection stays up, so only the deadline can end the
    // command.
    readClientFrame(fd);
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  auto r = c->sendCDP("Slow", nullptr, Clock::now() + std::chrono::milliseconds(100));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cdp Slow: sin respuesta antes del plazo");
}

TEST(CdpSession, CloseWakesTheReaderAndFailsAWaitingCommand) {
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    readClientFrame(fd);
    readClientFrame(fd);  // waits for the client to go
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  Result<JsonDoc> r = fail("unset");
  std::thread t([&] { r = c->sendCDP("Waits"); });
  // Gives the other thread time to send its command and start waiting; the error text expected
  // below is that of a command already waiting when the stream is shut down.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(c->closeConn().has_value());
  t.join();
  ASSERT_FALSE(r.has_value());
  // The session's own shutdown looks to the reader like the peer's end of stream, so the command
  // fails as it would for a lost connection.
  EXPECT_EQ(r.error().message(), "cdp Waits: error 0: ws read: header: EOF");
  EXPECT_TRUE(c->closed());
  EXPECT_TRUE(c->closeConn().has_value());
  auto after = c->sendCDP("After");
  ASSERT_FALSE(after.has_value());
}

TEST(CdpSession, FailWaitingEndsTheWaitsButNotTheConnection) {
  TestPeer peer([&](int fd) {
    testing::acceptWebSocket(fd);
    std::string first = readClientFrame(fd);   // never answered
    std::string second = readClientFrame(fd);  // answered
    // Sent only after the second command has arrived, and therefore after failWaiting has removed
    // command 1. The ids are written out because a new session numbers its commands from 1.
    sendAll(fd, serverFrame(R"({"id":1,"result":{"late":true}})"));
    sendAll(fd, serverFrame(R"({"id":2,"result":{"ok":true}})"));
    readClientFrame(fd);
  });
  auto c = connectTo(peer);
  ASSERT_TRUE(c);
  Result<JsonDoc> r = fail("unset");
  std::thread t([&] { r = c->sendCDP("Blocked"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c->failWaiting("dialogo JS abierto: alert \"x\"");
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "dialogo JS abierto: alert \"x\"");
  // The late answer to the failed command is dropped; the next one works.
  auto next = c->sendCDP("Next");
  ASSERT_TRUE(next.has_value()) << next.error().message();
  // Finding "ok" and not "late" shows that the answer to command 1 was not handed to command 2.
  EXPECT_NE(next->root.find("ok"), nullptr);
  EXPECT_FALSE(c->connectionLost());
}

// What a dialog does to a session: an event handler holds the page's
// commands back, which fails the one waiting and every later one at once,
// sent or posted, except the command that answers the dialog and commands
// to the browser itself.
TEST(CdpSession, HeldCommandsFailAtOnceUntilReleased) {
  std::vector<std::string> methods;  // as the peer received them
  auto peer = std::make_unique<TestPeer>([&](int fd) {
    testing::acceptWebSocket(fd);
    for (std::string f = readClientFrame(fd); !f.empty(); f = readClientFrame(fd)) {
      methods.push_back(methodOf(f));
      if (methods.back() == "Input.dispatchMouseEvent") {
        // The page opens a dialog instead of answering.
        sendAll(fd, serverFrame(R"({"method":"Page.javascriptDialogOpening","params":{"message":"hola"}})"));
        continue;
      }
      sendAll(fd, answer(idOf(f), ",\"result\":{}"));
    }
  });
  auto c = connectTo(*peer);
  ASSERT_TRUE(c);
  const std::string why = "dialogo JS abierto: alert \"hola\"";
  // The handler runs on the reader thread while sendCDP waits on the main one. holdCommands takes
  // the waiting mouse command out and fails it, which is what lets the call below return.
  auto cancel = c->OnEvent("Page.javascriptDialogOpening",
                           [&](std::string_view, const JsonValue*) { c->holdCommands(why, "Page.handleJavaScriptDialog"); });
  auto start = std::chrono::steady_clock::now();
  auto pressed = c->sendCDP("Input.dispatchMouseEvent");
  ASSERT_FALSE(pressed.has_value());
  EXPECT_EQ(pressed.error().message(), why);
  // Far below the default limit of 120 seconds, so the command can only have been ended by the
  // hold.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (std::string_view method : {"Runtime.evaluate", "DOM.getDocument"}) {
    auto r = c->sendCDP(method);
    ASSERT_FALSE(r.has_value()) << method;
    EXPECT_EQ(r.error().message(), why) << method;
  }
  auto posted = c->post("Runtime.evaluate");
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error().message(), why);
  JsonValue accept = JsonValue::object({{"accept", JsonValue::boolean(true)}});
  // The one exempt method goes through although the hold is still on. Its answer comes back to
  // nobody and is dropped.
  EXPECT_TRUE(c->post("Page.handleJavaScriptDialog", &accept).has_value());
  // Commands to the browser do not ask whether page commands are held.
  EXPECT_TRUE(c->sendRootCDP("Target.getTargets").has_value());
  EXPECT_TRUE(c->sendCDP("Page.handleJavaScriptDialog").has_value());
  c->releaseCommands();
  auto next = c->sendCDP("Runtime.evaluate");
  EXPECT_TRUE(next.has_value()) << next.error().message();
  cancel();
  c.reset();
  peer.reset();  // waits for the script to end
  // The refused commands are missing from this list: two sent and one posted. Runtime.evaluate
  // appears once, for the call made after releaseCommands.
  EXPECT_EQ(methods, (std::vector<std::string>{"Input.dispatchMouseEvent", "Page.handleJavaScriptDialog",
                                               "Target.getTargets", "Page.handleJavaScriptDialog",
                                               "Runtime.evaluate"}));
}

}  // namespace
}  // namespace brovik

namespace brovik {
namespace {

// One command as a scripted browser receives it.
struct Received {
  std::string frame;
  std::string method;
  int64_t id;
  // Points into the document parsed for this one frame, so it is good only while the callback
  // runs.
  const JsonValue* params;  // null when absent
  std::string session;
};

// A scripted browser: accepts the WebSocket and hands every command to
// `on`, which answers on fd as it likes, until the client goes.
std::unique_ptr<TestPeer> scriptedBrowser(std::function<void(int fd, const Received&)> on) {
  return std::make_unique<TestPeer>([on = std::move(on)](int fd) {
    testing::acceptWebSocket(fd);
    for (;;) {
      std::string f = readClientFrame(fd);
      // An empty frame means that the client has gone; returning ends the script, which lets the
      // peer be destroyed.
      if (f.empty()) return;
      auto doc = parseJson(std::string_view(f));
      if (!doc) return;
      Received r{f, std::string(jsonStr(&doc->root, "method")), idOf(f), jsonObj(&doc->root, "params"),
                 std::string(jsonStr(&doc->root, "sessionId"))};
      on(fd, r);
    }
  });
}

// A browser-level peer: the page is chosen and attached, every later
// command must carry the session id, and events of other sessions (and of
// the browser itself) never reach the page's handlers.
TEST(CdpSession, AttachedPageSessionCarriesItsIdAndSeesOnlyItsEvents) {
  std::vector<std::string> seen;
  std::string badSession;
  auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
    seen.push_back(cmd.frame);
    if (cmd.method == "Target.getTargets") {
      sendAll(fd, answer(cmd.id, R"(,"result":{"targetInfos":[)"
                                 R"({"targetId":"UI","type":"browser_ui"},{"targetId":"P1","type":"page"},)"
                                 R"({"targetId":"P2","type":"page"}]})"));
    } else if (cmd.method == "Target.attachToTarget") {
      sendAll(fd, answer(cmd.id, R"(,"result":{"sessionId":"S-)" + std::string(jsonStr(cmd.params, "targetId")) + "\"}"));
    } else {
      if (cmd.session != "S-P2") badSession = cmd.frame;
      sendAll(fd, serverFrame(R"({"method":"Page.loadEventFired","params":{"n":1},"sessionId":"S-OTHER"})"));
      sendAll(fd, serverFrame(R"({"method":"Page.loadEventFired","params":{"n":2}})"));
      sendAll(fd, serverFrame(R"({"method":"Page.loadEventFired","params":{"n":3},"sessionId":"S-P2"})"));
      sendAll(fd, answer(cmd.id, R"(,"result":{"ok":true},"sessionId":"S-P2")"));
    }
  });
  auto browser = connectTo(*peer);
  ASSERT_TRUE(browser);
  auto attached = cdpAttachPage(browser.get(), "P2", std::nullopt);
  ASSERT_TRUE(attached.has_value()) << attached.error().message();
  auto c = std::move(*attached);
  std::vector<double> events;
  auto cancel = c->OnEvent("Page.loadEventFired",
                           [&](std::string_view, const JsonValue* p) { events.push_back(jsonNum(p, "n")); });
  auto r = c->sendCDP("Runtime.evaluate");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->root.find("ok")->asBool());
  cancel();
  c.reset();
  browser.reset();
  EXPECT_EQ(badSession, "");
  EXPECT_EQ(events, std::vector<double>{3});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"({"id":1,"method":"Target.getTargets"})");
  EXPECT_EQ(seen[1], R"({"id":2,"method":"Target.attachToTarget","params":{"flatten":true,"targetId":"P2"}})");
  EXPECT_EQ(seen[2], R"({"id":3,"method":"Runtime.evaluate","sessionId":"S-P2"})");
}

TEST(CdpSession, AttachingChoosesTheFirstPageOrOpensOne) {
  struct Case {
    std::string targets;
    std::string wantAttach;
  } cases[] = {
      {R"([{"targetId":"UI","type":"browser_ui"},{"targetId":"P1","type":"page"}])", "P1"},
      {R"([{"targetId":"UI","type":"browser_ui"}])", "NEW"},
      {R"([])", "NEW"},
      // The browser's order changes as pages navigate: the lowest id is
      // the first page, wherever it is listed.
      {R"([{"targetId":"P9","type":"page"},{"targetId":"A0","type":"browser_ui"},{"targetId":"P3","type":"page"},)"
       R"({"targetId":"P5","type":"page"}])",
       "P3"},
  };
  // In the last case the pages are listed as P9, P3, P5 and the lowest id, P3, must be attached.
  // A0 sorts before them all but is not a page, so it may not be chosen.
  for (const auto& tc : cases) {
    std::string attached;
    bool created = false;
    auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
      if (cmd.method == "Target.getTargets") {
        sendAll(fd, answer(cmd.id, R"(,"result":{"targetInfos":)" + tc.targets + "}"));
      } else if (cmd.method == "Target.createTarget") {
        // Set only when a new page is asked for with an empty address, which has to happen in just
        // the cases where no page is listed.
        created = jsonStr(cmd.params, "url") == "about:blank";
        sendAll(fd, answer(cmd.id, R"(,"result":{"targetId":"NEW"})"));
      } else if (cmd.method == "Target.attachToTarget") {
        attached = std::string(jsonStr(cmd.params, "targetId"));
        sendAll(fd, answer(cmd.id, R"(,"result":{"sessionId":"S"})"));
      }
    });
    auto c = connectTo(*peer);
    ASSERT_TRUE(c);
    // An empty target id leaves the choice of the page to cdpAttachPage.
    auto st = cdpAttachPage(c.get(), "", std::nullopt);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    c.reset();
    EXPECT_EQ(attached, tc.wantAttach) << tc.targets;
    EXPECT_EQ(created, tc.wantAttach == "NEW") << tc.targets;
  }
}

}  // namespace
}  // namespace brovik

namespace brovik {
namespace {

// The page of a session closes: the browser says so, on a page's own
// connection (Inspector.detached) or on a browser-level one for the
// attached page (Target.detachedFromTarget, Target.targetDestroyed). The
// waiting command fails at once, later page commands fail without being
// sent, and the browser itself still answers. Other sessions' ends and
// other detach reasons change nothing.
TEST(CdpSession, APageThatClosesEndsItsSession) {
  struct Case {
    const char* name;
    bool attached;       // a browser-level connection attached to P2
    std::string events;  // sent while the command waits
    bool ends;
  } cases[] = {
      {"detached from target", true,
       serverFrame(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S-OTHER","targetId":"P7"}})") +
           serverFrame(R"({"method":"Inspector.detached","params":{"reason":"Render process gone."},"sessionId":"S-P2"})") +
           serverFrame(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S-P2","targetId":"P2"}})"),
       true},
      {"target destroyed", true,
       serverFrame(R"({"method":"Target.targetDestroyed","params":{"targetId":"P7"}})") +
           serverFrame(R"({"method":"Target.targetDestroyed","params":{"targetId":"P2"}})"),
       true},
      {"page connection", false,
       serverFrame(R"({"method":"Inspector.detached","params":{"reason":"Render process gone."}})") +
           serverFrame(R"({"method":"Inspector.detached","params":{"reason":"target_closed"}})"),
       true},
      {"other sessions and reasons", true,
       serverFrame(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S-OTHER","targetId":"P7"}})") +
           serverFrame(R"({"method":"Target.targetDestroyed","params":{"targetId":"P7"}})") +
           serverFrame(R"({"method":"Inspector.detached","params":{"reason":"target_closed"},"sessionId":"S-OTHER"})") +
           serverFrame(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S-P2"},"sessionId":"S-P2"})"),
       false},
  };
  for (const auto& tc : cases) {
    std::mutex mu;
    std::vector<std::string> methods;
    auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
      {
        std::lock_guard lk(mu);
        methods.push_back(cmd.method);
      }
      if (cmd.method == "Target.getTargets") {
        sendAll(fd, answer(cmd.id, R"(,"result":{"targetInfos":[{"targetId":"P2","type":"page"}]})"));
      } else if (cmd.method == "Target.attachToTarget") {
        sendAll(fd, answer(cmd.id, R"(,"result":{"sessionId":"S-P2"})"));
      } else if (cmd.method == "Runtime.evaluate") {
        sendAll(fd, tc.events);
        if (!tc.ends) sendAll(fd, answer(cmd.id, R"(,"result":{"ok":true})"));
      } else {
        sendAll(fd, answer(cmd.id, R"(,"result":{})"));
      }
    });
    auto c = connectTo(*peer);
    ASSERT_TRUE(c);
    if (tc.attached) {
      auto attached = cdpAttachPage(c.get(), "", std::nullopt);
      ASSERT_TRUE(attached.has_value()) << tc.name;
      c = std::move(*attached);
    }
    auto r = c->sendCDP("Runtime.evaluate", nullptr, Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(c->sessionGone(), tc.ends) << tc.name;
    EXPECT_FALSE(c->connectionLost()) << tc.name;
    if (!tc.ends) {
      EXPECT_TRUE(r.has_value()) << tc.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << tc.name;
    EXPECT_EQ(r.error().message(), "la pestana se cerro") << tc.name;
    auto later = c->sendCDP("Page.reload", nullptr, Clock::now() + std::chrono::seconds(30));
    ASSERT_FALSE(later.has_value()) << tc.name;
    EXPECT_EQ(later.error().message(), "la pestana se cerro") << tc.name;
    auto browser = c->sendRootCDP("Target.getTargets", nullptr, Clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(browser.has_value()) << tc.name;
    c.reset();
    std::lock_guard lk(mu);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "Page.reload"), 0) << tc.name;
  }
}

}  // namespace
}  // namespace brovik

namespace brovik {
namespace {

// The threads of this process now.
size_t threadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Two pages attached on one connection, each with its own session: every
// command carries its session's id, events reach only their own session's
// handlers, and the end of one page (closed, or its renderer crashed)
// fails that session's waiting and later commands only; the other
// session's command waiting at the same time gets its answer.
TEST(CdpSession, SessionsOnOneConnectionAreKeptApart) {
  struct Case {
    const char* name;
    std::string end;  // sent about S-A while both commands wait
    std::string why;  // what A's commands then fail with
  } cases[] = {
      {"closed", serverFrame(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S-A","targetId":"A"}})"),
       "la pestana se cerro"},
      {"renderer crashed", serverFrame(R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"S-A"})"),
       "el proceso de la pagina termino; navega para recargarla"},
      {"renderer crashed, told to the browser",
       serverFrame(R"({"method":"Target.targetCrashed","params":{"targetId":"A","status":"crashed"}})"),
       "el proceso de la pagina termino; navega para recargarla"},
  };
  for (const auto& tc : cases) {
    std::mutex mu;
    std::vector<std::string> sent;  // method @session, as received
    int64_t waitingB = 0;
    auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
      int64_t idB;
      {
        std::lock_guard lk(mu);
        sent.push_back(cmd.method + " @" + cmd.session);
        if (cmd.method == "Wait" && cmd.session == "S-B") waitingB = cmd.id;
        idB = waitingB;
      }
      if (cmd.method == "Wait" && cmd.session == "S-A") {
        // Both wait now: events for each session, then A's end, then B's
        // answer.
        sendAll(fd, serverFrame(R"({"method":"Ev","params":{"n":1},"sessionId":"S-A"})") +
                        serverFrame(R"({"method":"Ev","params":{"n":2},"sessionId":"S-B"})") +
                        serverFrame(R"({"method":"Ev","params":{"n":3}})") + tc.end +
                        answer(idB, R"(,"result":{"b":true},"sessionId":"S-B")"));
      } else if (cmd.method != "Wait") {
        sendAll(fd, answer(cmd.id, R"(,"result":{})" + (cmd.session.empty() ? "" : ",\"sessionId\":\"" + cmd.session + "\"")));
      }
    });
    auto browser = connectTo(*peer);
    ASSERT_TRUE(browser);
    auto a = browser->attach("S-A", "A");
    auto b = browser->attach("S-B", "B");
    std::vector<double> seenA, seenB, seenBrowser;
    auto c1 = a->OnEvent("Ev", [&](std::string_view, const JsonValue* p) { seenA.push_back(jsonNum(p, "n")); });
    auto c2 = b->OnEvent("Ev", [&](std::string_view, const JsonValue* p) { seenB.push_back(jsonNum(p, "n")); });
    auto c3 = browser->OnEvent("Ev", [&](std::string_view, const JsonValue* p) { seenBrowser.push_back(jsonNum(p, "n")); });
    Result<JsonDoc> rb = fail("unset");
    std::thread tb([&] { rb = b->sendCDP("Wait", nullptr, Clock::now() + std::chrono::seconds(20)); });
    // A's command goes once B's has arrived.
    for (int i = 0; i < 500; i++) {
      {
        std::lock_guard lk(mu);
        if (waitingB) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto ra = a->sendCDP("Wait", nullptr, Clock::now() + std::chrono::seconds(20));
    tb.join();
    ASSERT_FALSE(ra.has_value()) << tc.name;
    EXPECT_EQ(ra.error().message(), tc.why) << tc.name;
    ASSERT_TRUE(rb.has_value()) << tc.name << ": " << rb.error().message();
    EXPECT_TRUE(rb->root.find("b")->asBool()) << tc.name;
    auto laterA = a->sendCDP("Later", nullptr, Clock::now() + std::chrono::seconds(20));
    ASSERT_FALSE(laterA.has_value()) << tc.name;
    EXPECT_EQ(laterA.error().message(), tc.why) << tc.name;
    EXPECT_TRUE(b->sendCDP("Later", nullptr, Clock::now() + std::chrono::seconds(20)).has_value()) << tc.name;
    EXPECT_TRUE(a->sendRootCDP("Target.getTargets", nullptr, Clock::now() + std::chrono::seconds(20)).has_value());
    EXPECT_EQ(seenA, std::vector<double>{1}) << tc.name;
    EXPECT_EQ(seenB, std::vector<double>{2}) << tc.name;
    EXPECT_EQ(seenBrowser, std::vector<double>{3}) << tc.name;
    EXPECT_EQ(a->sessionGone(), tc.why == "la pestana se cerro") << tc.name;
    EXPECT_EQ(a->crashed(), tc.why != "la pestana se cerro") << tc.name;
    EXPECT_FALSE(b->sessionGone() || b->crashed()) << tc.name;
    c1();
    c2();
    c3();
    a.reset();
    b.reset();
    browser.reset();
    peer.reset();
    EXPECT_EQ(sent, (std::vector<std::string>{"Wait @S-B", "Wait @S-A", "Later @S-B", "Target.getTargets @"})) << tc.name;
  }
}

// A page whose renderer ended answers again once it is loaded anew: the
// navigation goes out (also one sent before the crash was known), and
// after Inspector.targetReloadedAfterCrash the session's commands do too.
TEST(CdpSession, ACrashedPageTakesANavigationAndThenCommandsAgain) {
  std::vector<std::string> methods;
  auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
    methods.push_back(cmd.method);
    if (cmd.method == "Page.navigate") {
      sendAll(fd, serverFrame(R"({"method":"Inspector.targetCrashed","params":{}})") +
                      serverFrame(R"({"method":"Inspector.targetReloadedAfterCrash","params":{}})") +
                      answer(cmd.id, R"(,"result":{"frameId":"F"})"));
    } else {
      sendAll(fd, answer(cmd.id, R"(,"result":{})"));
    }
  });
  auto c = connectTo(*peer);
  ASSERT_TRUE(c);
  JsonValue url = JsonValue::object({{"url", JsonValue::string("http://x/")}});
  auto nav = c->sendCDP("Page.navigate", &url, Clock::now() + std::chrono::seconds(20));
  ASSERT_TRUE(nav.has_value()) << nav.error().message();
  EXPECT_FALSE(c->crashed());
  EXPECT_TRUE(c->sendCDP("Runtime.evaluate", nullptr, Clock::now() + std::chrono::seconds(20)).has_value());
  c.reset();
  peer.reset();
  EXPECT_EQ(methods, (std::vector<std::string>{"Page.navigate", "Runtime.evaluate"}));
}

// A script that outlives its command's limit is stopped before the
// timeout is told, so that the page answers the next command; a command
// that runs no script is not followed by one.
TEST(CdpSession, AScriptPastItsLimitIsTerminated) {
  std::mutex mu;
  std::vector<std::string> methods;
  auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
    {
      std::lock_guard lk(mu);
      methods.push_back(cmd.method);
    }
    if (cmd.method == "Runtime.terminateExecution") sendAll(fd, answer(cmd.id, R"(,"result":{})"));
  });
  auto c = connectTo(*peer);
  ASSERT_TRUE(c);
  for (std::string_view method : {"Runtime.evaluate", "Runtime.callFunctionOn", "DOM.getDocument"}) {
    auto r = c->sendCDP(method, nullptr, Clock::now() + std::chrono::milliseconds(100));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("cdp {}: sin respuesta antes del plazo", method));
  }
  c.reset();
  peer.reset();
  EXPECT_EQ(methods, (std::vector<std::string>{"Runtime.evaluate", "Runtime.terminateExecution", "Runtime.callFunctionOn",
                                               "Runtime.terminateExecution", "DOM.getDocument"}));
}

// Nothing reads in the background unless asked: a command reads its own
// answer on the caller's thread, and events that come after it wait until
// someone reads (waitEvents). With the watch on, one thread reads between
// calls, events reach their handlers as they come, and a caller still
// gets its answer.
TEST(CdpSession, ReadingWhereTheCallerWaitsAndTheWatch) {
  std::mutex mu;
  std::condition_variable cv;
  int events = 0;
  auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
    sendAll(fd, answer(cmd.id, R"(,"result":{})"));
    if (cmd.method == "Emit") sendAll(fd, serverFrame(R"({"method":"Ev","params":{}})"));
  });
  const size_t before = threadCount();
  auto c = connectTo(*peer);
  ASSERT_TRUE(c);
  auto cancel = c->OnEvent("Ev", [&](std::string_view, const JsonValue*) {
    std::lock_guard lk(mu);
    events++;
    cv.notify_all();
  });
  ASSERT_TRUE(c->sendCDP("Emit").has_value());
  EXPECT_EQ(threadCount(), before);  // the peer's thread, and no reader
  EXPECT_TRUE(c->waitEvents(Clock::now() + std::chrono::seconds(20), [&] {
    std::lock_guard lk(mu);
    return events == 1;
  }));
  c->watch(true);
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(c->sendCDP("Emit", nullptr, Clock::now() + std::chrono::seconds(20)).has_value()) << i;
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return events == 2 + i; })) << i;
  }
  EXPECT_EQ(threadCount(), before + 1);
  c->watch(false);
  ASSERT_TRUE(c->sendCDP("Plain", nullptr, Clock::now() + std::chrono::seconds(20)).has_value());
  cancel();
  c.reset();
}

// A wait for events while another thread's command reads: the event it
// waits for reaches it when it comes, not once that command is answered
// (here the answer comes only after the wait has ended).
TEST(CdpSession, AWaitForEventsSeesWhatAnotherCallerReads) {
  std::mutex mu;
  std::condition_variable cv;
  int64_t holdID = 0;
  auto peer = scriptedBrowser([&](int fd, const Received& cmd) {
    if (cmd.method == "Hold") {
      std::lock_guard lk(mu);
      holdID = cmd.id;
      cv.notify_all();
    } else if (cmd.method == "Emit") {
      sendAll(fd, serverFrame(R"({"method":"Ev","params":{}})"));
    } else if (cmd.method == "Release") {
      std::lock_guard lk(mu);
      sendAll(fd, answer(holdID, R"(,"result":{})"));
    } else {
      sendAll(fd, answer(cmd.id, R"(,"result":{})"));
    }
  });
  auto c = connectTo(*peer);
  ASSERT_TRUE(c);
  std::atomic<int> events{0};
  auto cancel = c->OnEvent("Ev", [&](std::string_view, const JsonValue*) { events++; });
  Result<JsonDoc> held = fail("unset");
  std::thread t([&] { held = c->sendCDP("Hold", nullptr, Clock::now() + std::chrono::seconds(20)); });
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return holdID != 0; }));
  }
  bool emitted = false;
  EXPECT_TRUE(c->waitEvents(Clock::now() + std::chrono::seconds(60), [&] {
    if (!emitted) {
      emitted = true;
      EXPECT_TRUE(c->post("Emit").has_value());
    }
    return events.load() == 1;
  }));
  EXPECT_TRUE(c->post("Release").has_value());
  t.join();
  EXPECT_TRUE(held.has_value()) << held.error().message();
  cancel();
}

}  // namespace
}  // namespace brovik
