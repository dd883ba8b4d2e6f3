// Dialling, host and port texts, and the buffered reader.

#include "functions/transport/net.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "functions/transport/test_peer.h"

namespace brovik {
namespace {

// Exercises dialling against a live loopback peer and a refused port, the splitting of host and
// port texts, and the buffered reader at buffer edges, at end of stream and at a deadline. The
// reader tests take their bytes from a socket pair, so they need no port. A small fixture ties
// such a byte source to a reader of a chosen capacity, which lets a test force refills in the
// middle of a line.
int closedPort() {
  // A port that was just free: bind, read it, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(Dial, Addresses) {
  // One connection for each host below: the peer counts as done only after all three, and its
  // destructor would otherwise wait out its limit.
  testing::TestPeer peer([](int) {}, 3);
  for (std::string host : {"127.0.0.1", "localhost", "[127.0.0.1]"}) {
    auto s = dialTcp(host, peer.port());
    EXPECT_TRUE(s.has_value()) << host << ": " << s.error().message();
  }
  int port = closedPort();
  auto refused = dialTcp("127.0.0.1", port);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  auto bracket = dialHostPort("[::1]:" + std::to_string(port));
  ASSERT_FALSE(bracket.has_value());
  // Only the prefix is compared, so the test also passes where IPv6 is unavailable and the reason
  // differs.
  EXPECT_TRUE(bracket.error().message().starts_with("dial tcp [::1]:" + std::to_string(port) + ": "))
      << bracket.error().message();
  auto noPort = dialHostPort("localhost");
  ASSERT_FALSE(noPort.has_value());
  EXPECT_EQ(noPort.error().message(), "dial tcp address localhost: missing port");
}

TEST(Dial, SplitHostPort) {
  auto a = splitHostPort("[::1]:9222");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->first, "::1");
  EXPECT_EQ(a->second, 9222);
  EXPECT_FALSE(splitHostPort("host:").has_value());
  // 99999 is numeric but above 65535, the highest TCP port.
  EXPECT_FALSE(splitHostPort("host:99999").has_value());
  EXPECT_FALSE(splitHostPort("host:12x").has_value());
}

// Feeds bytes through a socket pair into a reader.
struct Fed {
  // Declared before the reader, which keeps a pointer to its stream: it is built first and
  // destroyed last.
  testing::Fed fed;
  std::unique_ptr<BufferedReader> reader;
  Fed(std::string bytes, size_t cap)
      : fed(std::move(bytes)), reader(std::make_unique<BufferedReader>(fed.stream(), cap)) {}
};

TEST(BufferedReader, LinesAndFullReadsAcrossBufferEdges) {
  std::string body(100, 'b');
  // With 7 bytes of buffer, the 9-byte lines and the 100-byte body each need several refills.
  Fed f("line one\nline two\n" + body + "tail", 7);
  EXPECT_EQ(*f.reader->readLine(), "line one\n");
  EXPECT_EQ(*f.reader->readLine(), "line two\n");
  std::string got(100, '\0');
  ASSERT_TRUE(f.reader->readFull(got.data(), got.size()).has_value());
  EXPECT_EQ(got, body);
  auto last = f.reader->readLine();
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().message(), "EOF");
}

TEST(BufferedReader, EndOfStreamTexts) {
  {
    Fed f("", 16);
    char b[4];
    EXPECT_EQ(f.reader->readFull(b, 4).error().message(), "EOF");
  }
  {
    Fed f("ab", 16);
    char b[4];
    EXPECT_EQ(f.reader->readFull(b, 4).error().message(), "unexpected EOF");
  }
  {
    Fed f("abc", 16);
    std::string all;
    ASSERT_TRUE(f.reader->readToEnd(all).has_value());
    EXPECT_EQ(all, "abc");
  }
}

TEST(BufferedReader, DeadlineEndsASilentRead) {
  int sv[2];
  // The far end stays open and silent, so the read can end only by its deadline, not by end of
  // stream.
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Stream s{Socket(sv[0])};
  BufferedReader r(s);
  r.setDeadline(Clock::now() + std::chrono::milliseconds(50));
  auto line = r.readLine();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message(), "i/o timeout");
  ::close(sv[1]);
}

// A socket just seen readable holds bytes, but a layer over it (TLS) may
// take them and still lack the rest of its record: its read keeps the
// reader's limit, or a peer that stops inside a record holds it forever.
TEST(BufferedReader, ALayerSeenReadableStillReadsWithTheLimit) {
  struct Layer : StreamLayer {
    std::optional<Deadline> given;
    Result<size_t> read(int, char*, size_t, Deadline deadline) override {
      given = deadline;
      return fail("i/o timeout");
    }
    Status write(int, std::string_view) override { return {}; }
  };
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Stream s{Socket(sv[0])};
  auto layer = std::make_unique<Layer>();
  Layer* seen = layer.get();
  s.setLayer(std::move(layer));
  BufferedReader r(s);
  const auto limit = Clock::now() + std::chrono::seconds(30);
  r.setDeadline(limit);
  r.markReadable();
  EXPECT_FALSE(r.readLine().has_value());
  ASSERT_TRUE(seen->given.has_value());
  EXPECT_EQ(*seen->given, Deadline(limit));
  ::close(sv[1]);
}

}  // namespace
}  // namespace brovik
