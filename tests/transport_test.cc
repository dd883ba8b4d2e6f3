// Reaching a real Chromium by other ways than plain 127.0.0.1: wss://
// through a TLS terminator (socat, with certificates made for the test), a
// host name that Chromium refuses as a Host header (a test host of our
// own: a mount namespace with its own /etc/hosts), and the IPv6 loopback
// address (socat relaying [::1] to the browser's port).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "functions/transport/http_client.h"
#include "functions/transport/test_peer.h"
#include "functions/support/json_parse.h"
#include "tests/harness/chromium.h"
#include "tests/harness/run.h"

namespace brovik::e2e {
namespace {

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The id of the browser's first page.
std::string firstPageId(int port) {
  auto r = httpRequest("GET", "127.0.0.1", port, "/json");
  if (!r) return "";
  auto doc = parseJson(std::string_view(r->body));
  if (!doc || !doc->root.isArray()) return "";
  for (const JsonValue& t : doc->root.asArray()) {
    if (jsonStr(&t, "type") == "page") return std::string(jsonStr(&t, "id"));
  }
  return "";
}

RunResult wsEval(const std::string& url, const std::string& js, std::vector<std::string> env = {}) {
  RunOptions o;
  o.env = std::move(env);
  return runBrovik({"evaluate", "--ws", url, "--js", js}, o);
}

TEST(Wss, PageThroughATlsTerminator) {
  if (!have("socat") || !have("openssl")) GTEST_SKIP() << "needs socat and openssl";
  testing::TestCerts certs;
  ASSERT_TRUE(certs.ok());
  Chromium& browser = Chromium::shared();
  testing::TlsTerminator tls(certs.file("server.pem"), certs.file("server.key"), browser.port());
  ASSERT_NE(tls.port(), 0);
  std::string id = firstPageId(browser.port());
  ASSERT_FALSE(id.empty());
  std::string at = "127.0.0.1:" + std::to_string(tls.port());
  std::string url = "wss://" + at + "/devtools/page/" + id;

  RunResult file = wsEval(url, "1+1", {"SSL_CERT_FILE=" + certs.file("ca.pem")});
  EXPECT_EQ(file.err, "");
  EXPECT_EQ(file.out, "2\n");
  EXPECT_EQ(file.status, 0);

  // A hashed directory of roots instead of a file; a name in place of the
  // address (the certificate names both).
  RunResult dir = wsEval("wss://localhost:" + std::to_string(tls.port()) + "/devtools/page/" + id,
                         "typeof location.href", {"SSL_CERT_DIR=" + certs.file("certs")});
  EXPECT_EQ(dir.err, "");
  EXPECT_EQ(dir.out, "string\n");
  EXPECT_EQ(dir.status, 0);

  // Roots that do not include the test CA: the system's, and another CA.
  for (std::string env : {"SSL_CERT_FILE=" + certs.file("stranger-ca.pem"), std::string("BROVIK_UNUSED=1")}) {
    RunResult refused = wsEval(url, "1+1", {env});
    EXPECT_EQ(refused.err,
              "brovik: connect " + url + ": cdp connect: tls handshake " + at +
                  ": certificado rechazado: unable to get local issuer certificate\n")
        << env;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
  }
}

// Chromium answers DevTools requests only for a Host header that is
// localhost or an address; a name that resolves to the browser's address
// is asked again with that address, for the target list and the
// WebSocket handshake alike.
TEST(HostName, ResolvedNameReachesTheBrowser) {
  if (!have("unshare") || std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here";
  }
  Chromium& browser = Chromium::shared();
  TempDir dir;
  {
    std::ofstream hosts(dir.file("hosts"));
    hosts << "127.0.0.1 localhost\n127.0.0.1 brovik-test-host\n";
  }
  // Runs a program in a mount namespace of its own whose /etc/hosts names
  // the test host.
  auto inTestHost = [&](const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> all = {"-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                    dir.file("hosts"), program};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/unshare", all);
  };
  std::string port = browser.portText();

  // Pages only: the browser's own UI targets change their titles as they load.
  RunResult byAddress = runBrovik({"list-tabs", "--host", "127.0.0.1", "--port", port, "--type", "page"});
  ASSERT_EQ(byAddress.status, 0) << byAddress.err;
  RunResult byName =
      inTestHost(brovikPath(), {"list-tabs", "--host", "brovik-test-host", "--port", port, "--type", "page"});
  EXPECT_EQ(byName.err, "");
  EXPECT_EQ(byName.out, byAddress.out);
  EXPECT_EQ(byName.status, 0);

  RunResult eval = inTestHost(brovikPath(), {"evaluate", "--host", "brovik-test-host", "--port", port, "--js",
                                             "String(6*7)"});
  EXPECT_EQ(eval.err, "");
  EXPECT_EQ(eval.out, "42\n");
  EXPECT_EQ(eval.status, 0);

  std::string id = firstPageId(browser.port());
  RunResult ws = inTestHost(brovikPath(), {"evaluate", "--ws", "ws://brovik-test-host:" + port + "/devtools/page/" + id,
                                           "--js", "1+2"});
  EXPECT_EQ(ws.err, "");
  EXPECT_EQ(ws.out, "3\n");
  EXPECT_EQ(ws.status, 0);
}

TEST(HostName, Ipv6LoopbackAddress) {
  if (!have("socat")) GTEST_SKIP() << "needs socat";
  if (testing::freePort(true) == 0) GTEST_SKIP() << "no IPv6 loopback";
  Chromium& browser = Chromium::shared();
  testing::SocatRelay v6("TCP6-LISTEN", "", true, "TCP4:127.0.0.1:" + browser.portText());
  ASSERT_NE(v6.port(), 0);
  std::string port = std::to_string(v6.port());
  for (std::string host : {"::1", "[::1]"}) {
    RunResult tabs = runBrovik({"list-tabs", "--host", host, "--port", port});
    EXPECT_EQ(tabs.err, "") << host;
    EXPECT_NE(tabs.out.find("\"webSocketDebuggerUrl\": \"ws://[::1]:" + port + "/devtools/page/"), std::string::npos)
        << host << ": " << tabs.out;
    EXPECT_EQ(tabs.status, 0) << host;

    RunResult eval = runBrovik({"evaluate", "--host", host, "--port", port, "--js", "String(1+1)"});
    EXPECT_EQ(eval.err, "") << host;
    EXPECT_EQ(eval.out, "2\n") << host;
    EXPECT_EQ(eval.status, 0) << host;
  }
}

}  // namespace
}  // namespace brovik::e2e
