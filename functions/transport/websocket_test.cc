// The WebSocket client: the handshake and frames, on raw bytes and
// against scripted peers.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "functions/transport/websocket.h"
#include "functions/transport/http_client.h"
#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

using testing::TestPeer;

// Runs a handshake against a peer that answers with `answer(head)`.
struct HandshakeRun {
  // Declared before result, so it is destroyed after it: members go in reverse order, and the
  // reader in result was made from this stream.
  std::unique_ptr<Stream> stream;
  // Starts as an error, so a run that stops before the handshake cannot pass for a success.
  Result<std::unique_ptr<BufferedReader>> result = fail("not run");
  std::string request;
  std::string firstMessage;
  bool hostRefused = false;
};

// The first message is read through the reader the handshake returned, since a frame may already
// sit in its buffer. A failed read is not reported and leaves firstMessage empty, because an
// answer without a frame after it is normal here.
HandshakeRun runHandshake(std::function<std::string(const std::string& head)> answer,
                          std::string_view authorization = "") {
  HandshakeRun run;
  TestPeer peer([&](int fd) {
    run.request = testing::readHead(fd);
    testing::sendAll(fd, answer(run.request));
  });
  auto s = dialTcp("127.0.0.1", peer.port());
  EXPECT_TRUE(s.has_value());
  run.stream = std::make_unique<Stream>(std::move(*s));
  // WsRequest holds only views, so the text needs an owner that lives through the handshake call.
  std::string host = "127.0.0.1:" + std::to_string(peer.port());
  run.result = wsHandshake(*run.stream, WsRequest{host, "/devtools/page/ABC?x=1", authorization},
                           Clock::now() + std::chrono::seconds(5), &run.hostRefused);
  if (run.result) {
    auto msg = wsReadMessage(**run.result);
    if (msg) run.firstMessage = *msg;
  }
  return run;
}

TEST(WsHandshake, SendsExactlyTheUpgradeRequest) {
  auto run = runHandshake([](const std::string& head) { return testing::switchingProtocols(head); });
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  std::string key = testing::headerValue(run.request, "Sec-WebSocket-Key");
  // The protocol asks for a key of 16 random bytes, which Base64 turns into 24 characters, padding
  // included.
  ASSERT_EQ(key.size(), 24u);
  EXPECT_EQ(run.request.find("GET /devtools/page/ABC?x=1 HTTP/1.1\r\nHost: 127.0.0.1:"), 0u);
  // Comparing up to the last byte fixes the order of these headers and shows that none follows the
  // version.
  EXPECT_TRUE(run.request.ends_with(
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
      "\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  EXPECT_EQ(run.request.find("Authorization"), std::string::npos);

  auto withAuth = runHandshake([](const std::string& head) { return testing::switchingProtocols(head); },
                               "Basic dTpw");
  ASSERT_TRUE(withAuth.result.has_value()) << withAuth.result.error().message();
  EXPECT_NE(withAuth.request.find("\r\nAuthorization: Basic dTpw\r\nUpgrade: websocket\r\n"), std::string::npos)
      << withAuth.request;
}

TEST(WsHandshake, TellsChromiumsRefusalOfAHostName) {
  auto refusal = [](std::string body) {
    // Captures the body by copy, because the answer runs after refusal() has returned.
    return [body](const std::string&) {
      return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    };
  };
  auto refused = runHandshake(refusal(std::string(kHostRefusal)));
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error().message(), "ws handshake: status inesperado: HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(refused.hostRefused);

  // Same status with another body, so the flag must come from the body and not from the 500.
  auto other = runHandshake(refusal("something else"));
  ASSERT_FALSE(other.result.has_value());
  EXPECT_FALSE(other.hostRefused);
  // Without a length the body is not waited for.
  auto open = runHandshake([](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\n\r\n"); });
  ASSERT_FALSE(open.result.has_value());
  EXPECT_FALSE(open.hostRefused);
}

// The pair printed in RFC 6455: the key with kWebSocketGUID appended, hashed with SHA-1 and
// written in Base64.
TEST(WsHandshake, AcceptKeyOfTheWebSocketRfcExample) {
  EXPECT_EQ(wsAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Success needs the right accept key, while header case, blanks and reason text are not held
// against the peer: a 200 line with 101 in its reason text passes too. A missing key is reported
// like a wrong one, with an empty value as what was received.
TEST(WsHandshake, Answers) {
  // Uses the client's own wsAcceptKey, so these cases test how the answer is read; the formula
  // itself is checked by the RFC example.
  auto goodKey = [](const std::string& head) {
    return wsAcceptKey(testing::headerValue(head, "Sec-WebSocket-Key"));
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    std::string wantError;  // empty: success; "*" ends the expected prefix
  } cases[] = {
      {"any-case header, blanks around the value",
       [&](const std::string& h) {
         return "HTTP/1.1 101 Switching Protocols\r\nSEC-WEBSOCKET-ACCEPT: \t " + goodKey(h) + "  \r\n\r\n";
       },
       ""},
      {"a grid's answer: other reason, lower-case headers",
       [&](const std::string& h) {
         return "HTTP/1.1 101 Web Socket Protocol Handshake\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                "sec-websocket-accept: " +
                goodKey(h) + "\r\n\r\n";
       },
       ""},
      {"101 only in the reason text",
       [&](const std::string& h) { return "HTTP/1.1 200 Not101\r\nSec-WebSocket-Accept: " + goodKey(h) + "\r\n\r\n"; },
       ""},
      {"later accept header replaces earlier",
       [&](const std::string& h) {
         return "HTTP/1.1 101 x\r\nSec-WebSocket-Accept: bad\r\nsec-websocket-accept:" + goodKey(h) + "\r\n\r\n";
       },
       ""},
      {"missing accept", [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); },
       "ws handshake: accept key invalida: got \"\", want \"*"},
      {"wrong accept",
       [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: abc\r\n\r\n"); },
       "ws handshake: accept key invalida: got \"abc\", want \"*"},
      {"forbidden", [](const std::string&) { return std::string("  HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n"); },
       "ws handshake: status inesperado: HTTP/1.1 403 Forbidden"},
      {"closed before status", [](const std::string&) { return std::string(); }, "ws handshake: leer status: EOF"},
      {"status without line feed", [](const std::string&) { return std::string("HTTP/1.1 101"); },
       "ws handshake: leer status: EOF"},
      {"closed inside headers", [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nUpgrade: web"); },
       "ws handshake: leer headers: EOF"},
  };
  for (const auto& c : cases) {
    auto run = runHandshake(c.answer);
    if (c.wantError.empty()) {
      EXPECT_TRUE(run.result.has_value()) << c.name << ": " << run.result.error().message();
      continue;
    }
    ASSERT_FALSE(run.result.has_value()) << c.name;
    const std::string& got = run.result.error().message();
    // The key is new for each run, so the expected accept value cannot be written out. The star is
    // cut off and the rest compared as a prefix.
    if (c.wantError.ends_with('*')) {
      std::string prefix = c.wantError.substr(0, c.wantError.size() - 1);
      EXPECT_TRUE(got.starts_with(prefix)) << c.name << ": " << got;
      // An accept value is Base64 of a 20-byte SHA-1 digest, 28 characters with one equals sign at
      // the end, and the message closes with a quote.
      EXPECT_TRUE(got.ends_with("=\"")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.wantError) << c.name;
    }
  }
}

TEST(WsHandshake, FirstFrameInTheSameSegmentIsKept) {
  // Head and frame are one string, so a single read can bring both. Bytes after the blank line
  // must stay in the returned reader, or this frame is lost.
  auto run = runHandshake([](const std::string& head) {
    return testing::switchingProtocols(head) + testing::serverFrame("{\"id\":1}");
  });
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.firstMessage, "{\"id\":1}");
}

// Feeds raw bytes to wsReadMessage through a socket pair; `pongs`
// collects the payloads it asks to answer.
Result<std::string> readFrom(std::string bytes, std::vector<std::string>* pongs = nullptr) {
  testing::Fed fed(std::move(bytes));
  BufferedReader reader(fed.stream());
  // Returns success so that the read goes on to the message after the ping.
  WsPongSender pong = [&](std::string_view p) {
    if (pongs) pongs->emplace_back(p);
    return Status();
  };
  return wsReadMessage(reader, pong);
}

// Takes ints so that values above 127, such as 0x81, need no cast in the lists. Zero bytes are
// kept too.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// In the raw cases 0x81 is the final bit plus opcode 1, and 0x85 the mask bit plus length 5. The
// mask wraps after four bytes, so the last letter of hello is masked with 1 again.
TEST(WsRead, Frames) {
  std::string big(70000, 'z');
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"unmasked text", testing::serverFrame("hello"), "hello"},
      {"masked text", bytes({0x81, 0x85, 1, 2, 3, 4}) + bytes({'h' ^ 1, 'e' ^ 2, 'l' ^ 3, 'l' ^ 4, 'o' ^ 1}), "hello"},
      {"binary taken as text", testing::serverFrame("b", 2), "b"},
      {"lone continuation taken as a message", testing::serverFrame("c", 0), "c"},
      {"empty payload", bytes({0x81, 0x00}), ""},
      {"16-bit length", testing::serverFrame(std::string(300, 'a')), std::string(300, 'a')},
      {"64-bit length", testing::serverFrame(big), big},
      {"reserved bits ignored", bytes({0xF0 | 0x01, 0x01, 'q'}), "q"},
  };
  for (const auto& c : cases) {
    auto got = readFrom(c.in);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_GE(got->capacity(), got->size() + 64) << c.name;
  }
}

// Frame header byte 0 without the final bit.
std::string fragment(std::string_view payload, int opcode) {
  std::string f = testing::serverFrame(payload, opcode);
  // Leaving the opcode alone clears the final bit: 0x81 becomes 0x01 for text, and 0x80 becomes
  // 0x00 for a continuation. Length and payload stay.
  f[0] = static_cast<char>(opcode);
  return f;
}

// Control frames may stand between fragments without disturbing the joined text. A ping reaches
// pongs even with an empty payload; the pong and the reserved opcode 0x0B leave no trace.
TEST(WsRead, FragmentsAndControlFrames) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    std::vector<std::string> pongs;
  } cases[] = {
      {"three fragments", fragment("{\"id\"", 1) + fragment(":4", 0) + testing::serverFrame("2}", 0), "{\"id\":42}", {}},
      {"masked fragments",
       bytes({0x01, 0x82, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2}) + bytes({0x80, 0x81, 9, 9, 9, 9, 'c' ^ 9}), "abc", {}},
      {"ping before a message answered, then the message",
       testing::serverFrame("p1", kWsPing) + testing::serverFrame("m"), "m", {"p1"}},
      {"pings and pongs between fragments",
       fragment("a", 1) + testing::serverFrame("p1", kWsPing) + testing::serverFrame("x", kWsPong) +
           fragment("b", 0) + testing::serverFrame("", kWsPing) + testing::serverFrame("c", 0),
       "abc", {"p1", ""}},
      {"reserved control opcode skipped", testing::serverFrame("?", 0x0B) + testing::serverFrame("m"), "m", {}},
      {"empty fragments", fragment("", 1) + testing::serverFrame("", 0), "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pongs;
    auto got = readFrom(c.in, &pongs);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(pongs, c.pongs) << c.name;
    EXPECT_GE(got->capacity(), got->size() + 64) << c.name;
    EXPECT_EQ(std::string(got->data() + got->size(), 64), std::string(64, '\0')) << c.name;
  }
}

// The wording tells where the stream ended: EOF when not one byte of the wanted piece came,
// unexpected EOF when it broke off inside. After 0x81 126, no length byte gives the first, and one
// of the two gives the second. A close frame is reported from its two header bytes, so the 16-bit
// length announced by 0x88 0x7E is not waited for.
TEST(WsRead, Failures) {
  // The limit is checked on the declared length, before the payload is read. A length starting
  // with 0x80 is 2^63 and refused at once; 0x10000000, 256 MiB, is allowed and fails when the
  // stream ends. For fragments the sum counts: 3 bytes joined plus 0x20000000 is 536870915, three
  // over the limit. Control frames carry at most 125 bytes, so a ping of 126 fails.
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  } cases[] = {
      {"nothing", "", "ws read: header: EOF"},
      {"one header byte", bytes({0x81}), "ws read: header: unexpected EOF"},
      {"close frame", bytes({0x88, 0x02, 0x03, 0xE8}), "ws read: connection close frame"},
      {"close frame header only", bytes({0x88, 0x7E}), "ws read: connection close frame"},
      {"16-bit length missing", bytes({0x81, 126}), "ws read: extended len 16: EOF"},
      {"16-bit length cut", bytes({0x81, 126, 0x01}), "ws read: extended len 16: unexpected EOF"},
      {"64-bit length cut", bytes({0x81, 127, 0, 0, 0}), "ws read: extended len 64: unexpected EOF"},
      {"mask cut", bytes({0x81, 0x85, 1, 2}), "ws read: mask: unexpected EOF"},
      {"payload missing", bytes({0x81, 0x05}), "ws read: payload: EOF"},
      {"payload cut", bytes({0x81, 0x05, 'a', 'b'}), "ws read: payload: unexpected EOF"},
      {"absurd length", bytes({0x81, 127, 0x80, 0, 0, 0, 0, 0, 0, 0}),
       "ws read: payload: frame de 9223372036854775808 bytes supera el limite de 536870912 bytes"},
      {"large declared length, stream ends", bytes({0x81, 127, 0, 0, 0, 0, 0x10, 0, 0, 0, 'x'}),
       "ws read: payload: unexpected EOF"},
      {"close frame between fragments", fragment("a", 1) + bytes({0x88, 0x00}), "ws read: connection close frame"},
      {"stream ends between fragments", fragment("a", 1), "ws read: header: EOF"},
      {"fragments over the limit together",
       fragment("abc", 1) + bytes({0x80, 127, 0, 0, 0, 0, 0x20, 0, 0, 0}),
       "ws read: payload: mensaje de 536870915 bytes supera el limite de 536870912 bytes"},
      {"new message inside a fragmented one", fragment("a", 1) + testing::serverFrame("b"),
       "ws read: mensaje nuevo antes del final del fragmentado"},
      {"ping too long", testing::serverFrame(std::string(126, 'p'), kWsPing), "ws read: frame de control invalido"},
      {"fragmented ping", fragment("p", kWsPing), "ws read: frame de control invalido"},
      {"ping cut", bytes({0x89, 0x05, 'a'}), "ws read: payload: unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto got = readFrom(c.in);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

// The sizes sit on both sides of each change of length form. 125 still fits the second byte; 126
// makes it 0xFE, mask bit plus 126, followed by 0x00 0x7E; 65536 makes it 0xFF, followed by eight
// length bytes.
TEST(WsWrite, HeaderSizes) {
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  struct Case {
    size_t n;
    std::string head;
  } cases[] = {
      {0, bytes({0x81, 0x80})},
      {125, bytes({0x81, 0x80 | 125})},
      {126, bytes({0x81, 0xFE, 0x00, 0x7E})},
      {65535, bytes({0x81, 0xFE, 0xFF, 0xFF})},
      {65536, bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    std::string data(c.n, 'd');
    std::string f = wsFrame(data, mask);
    ASSERT_EQ(f.size(), c.head.size() + 4 + c.n) << c.n;
    EXPECT_EQ(f.substr(0, c.head.size()), c.head) << c.n;
    EXPECT_EQ(f.substr(c.head.size(), 4), bytes({0x11, 0x22, 0x33, 0x44})) << c.n;
    for (size_t i = 0; i < c.n; i++) {
      // The letter d is 0x64, so the first byte becomes 0x64 ^ 0x11 = 0x75, and the fifth, masked
      // with 0x11 again, is the same.
      ASSERT_EQ(static_cast<uint8_t>(f[c.head.size() + 4 + i]), 'd' ^ mask[i % 4]) << c.n << " at " << i;
    }
  }
}

TEST(WsWrite, PongFrame) {
  const uint8_t mask[4] = {1, 2, 3, 4};
  EXPECT_EQ(wsFrame("ab", mask, kWsPong), bytes({0x8A, 0x82, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2}));
}

TEST(WsWrite, EachFrameGetsAFreshMaskAndArrivesWhole) {
  std::string raw;
  std::string bigPayload;
  int bigOpcode = 0;
  std::string big(100000, 'x');
  {
    // The inner block ends the peer before the checks below read what its callback wrote.
    TestPeer peer([&](int fd) {
      raw.resize(18);
      for (size_t got = 0; got < raw.size();) {
        // recv may return less than asked, hence the loop. Asking just for what is missing leaves
        // the big frame's first byte to readClientFrame.
        ssize_t n = ::recv(fd, raw.data() + got, raw.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      bigPayload = testing::readClientFrame(fd, &bigOpcode);
    });
    auto s = dialTcp("127.0.0.1", peer.port());
    ASSERT_TRUE(s.has_value());
    // Declared after the peer, so it is destroyed first, also when an ASSERT returns early; a peer
    // still reading then sees the stream end.
    Stream conn(std::move(*s));
    ASSERT_TRUE(wsWriteMessage(conn, "one").has_value());
    ASSERT_TRUE(wsWriteMessage(conn, "one").has_value());
    ASSERT_TRUE(wsWriteMessage(conn, big).has_value());
  }
  // Two 9-byte frames: 0x81, 0x83, four mask bytes, three masked bytes.
  ASSERT_EQ(raw.size(), 18u);
  EXPECT_EQ(raw.substr(0, 2), bytes({0x81, 0x83}));
  EXPECT_EQ(raw.substr(9, 2), bytes({0x81, 0x83}));
  EXPECT_NE(raw.substr(2, 4), raw.substr(11, 4)) << "mask reused";
  for (int f = 0; f < 2; f++) {
    // In each frame the mask starts at offset 2 and the payload at 6. Three bytes never wrap the
    // mask, so i needs no modulo.
    for (int i = 0; i < 3; i++) EXPECT_EQ(raw[9 * f + 6 + i] ^ raw[9 * f + 2 + i], "one"[i]);
  }
  EXPECT_EQ(bigPayload, big);
  EXPECT_EQ(bigOpcode, 1);
}

TEST(WsWrite, PeerGoneIsAnErrorNotASignal) {
  TestPeer peer([](int fd) { ::shutdown(fd, SHUT_RDWR); });
  auto s = dialTcp("127.0.0.1", peer.port());
  ASSERT_TRUE(s.has_value());
  Stream conn(std::move(*s));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Status st;
  // The first writes may succeed, since the kernel takes bytes into its buffer before it learns
  // that the peer is gone. The loop therefore keeps writing until one fails; a default Status
  // counts as success and lets it start.
  for (int i = 0; i < 50 && st; i++) st = wsWriteMessage(conn, std::string(100000, 'x'));
  ASSERT_FALSE(st.has_value());
  // Just the prefix is compared, because the system's reason can differ, such as a broken pipe or
  // a reset connection.
  EXPECT_TRUE(st.error().message().starts_with("ws write: write: ")) << st.error().message();
}

}  // namespace
}  // namespace brovik
