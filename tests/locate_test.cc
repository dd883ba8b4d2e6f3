// Elements named by what a user sees of them (--role and --name, --label,
// --placeholder, --alt, --title, --test-id) against a real headless
// Chromium: the action reaches the one element they name, and the page
// says which.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Locate : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/locate.html")}).status, 0); }
  HttpServer server{serveFixture};
};

// Each flag clicks the one element it names, in the document or an open
// shadow root.
TEST_F(Locate, ClickByWhatIsSeen) {
  struct Case {
    std::vector<std::string> flags;
    std::string clicked;
  };
  const Case cases[] = {
      {{"--role", "button", "--name", "Guardar", "--exact"}, "save"},
      {{"--role", "button", "--name", "TODO"}, "saveall"},
      {{"--role", "BUTTON", "--name", "profundo"}, "deep"},
      // White space collapsed in the name and the query alike.
      {{"--role", "button", "--name", "  ver \n mas "}, "spaced"},
      {{"--role", "button", "--name", " Ver mas", "--exact"}, "spaced"},
      // Roles no line with a ref has; img for the tree's image.
      {{"--role", "heading", "--name", "ofertas"}, "title"},
      {{"--role", "dialog", "--name", "Aviso", "--exact"}, "notice"},
      {{"--role", "img", "--name", "banner"}, "banner"},
      {{"--alt", "logo de"}, "logo"},
      {{"--title", "ayuda"}, "help"},
      {{"--test-id", "go"}, "go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags[1]);
    ASSERT_EQ(eval("clicked = ''"), "");
    std::vector<std::string> args{"click"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(eval("clicked"), c.clicked);
  }
}

TEST_F(Locate, FillByLabelAndPlaceholder) {
  quiet({"fill", "--label", "correo", "--text", "a@b.c"});
  EXPECT_EQ(eval("document.getElementById('email').value"), "a@b.c");
  quiet({"fill", "--placeholder", "buscar", "--text", "tazas"});
  EXPECT_EQ(eval("document.getElementById('search').value"), "tazas");
  // --exact: the whole text, case and all, out of several that hold it.
  quiet({"fill", "--placeholder", " Ciudad", "--exact", "--text", "Lugo"});
  quiet({"fill", "--label", "Correo", "--exact", "--text", "c@d.e"});
  EXPECT_EQ(eval("[city.value, cityzip.value, email.value].join()"), "Lugo,,c@d.e");
  fails({"fill", "--placeholder", "ciudad", "--exact", "--text", "x", "--timeout", "0"},
        "brovik: fill: cdp fill: elemento con placeholder exacto \"ciudad\" no encontrado\n");
  // A label wrapping its control, inside an open shadow root.
  quiet({"fill", "--label", "Clave", "--text", "s3"});
  EXPECT_EQ(eval("document.getElementById('host').shadowRoot.getElementById('pw').value"), "s3");
}

TEST_F(Locate, NoneAndSeveral) {
  fails({"click", "--role", "button", "--name", "guardar", "--exact", "--timeout", "0"},
        "brovik: click: cdp click: elemento con rol \"button\" y nombre exacto \"guardar\" no encontrado\n");
  fails({"click", "--role", "dialog", "--name", "aviso", "--exact", "--timeout", "0"},
        "brovik: click: cdp click: elemento con rol \"dialog\" y nombre exacto \"aviso\" no encontrado\n");
  fails({"click", "--test-id", "nada", "--timeout", "0"},
        "brovik: click: cdp click: elemento con test-id \"nada\" no encontrado\n");
  // Several: the candidates as outline lines with their refs.
  RunResult r = run({"click", "--role", "button", "--name", "guardar"});
  std::regex several(
      "brovik: click: cdp click: 2 elementos con rol \"button\" y nombre \"guardar\"; elija uno por su ref \\(--ref\\): "
      "- button \"Guardar\" \\[ref=(e[0-9]+-[0-9a-f]{4})\\]; - button \"Guardar todo\" \\[ref=e[0-9]+-[0-9a-f]{4}\\]\n");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(r.err, m, several)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // A ref from the list acts on its element.
  ASSERT_EQ(m.size(), 2u);
  quiet({"click", "--ref", m[1]});
  EXPECT_EQ(eval("clicked"), "save");
  r = run({"fill", "--placeholder", "nota", "--text", "x"});
  EXPECT_TRUE(std::regex_match(r.err, std::regex("brovik: fill: cdp fill: 2 elementos con placeholder \"nota\"; elija uno "
                                                  "por su ref \\(--ref\\): - textbox \"Nota\" \\[ref=e[0-9]+-[0-9a-f]{4}\\]; "
                                                  "- textbox \"Nota\" \\[ref=e[0-9]+-[0-9a-f]{4}\\]\n")))
      << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("document.getElementById('a1').value + document.getElementById('a2').value"), "");
  // Candidates the outline gives no ref are told by their tag, with a
  // ref that acts on them; past five, how many more.
  r = run({"click", "--alt", "flecha"});
  std::regex tagged("brovik: click: cdp click: 6 elementos con alt \"flecha\"; elija uno por su ref \\(--ref\\): "
                    "- <img> \\[ref=(e[0-9]+-[0-9a-f]{4})\\];( - <img> \\[ref=e[0-9]+-[0-9a-f]{4}\\];){4} … \\(1 mas\\)\n");
  EXPECT_TRUE(std::regex_match(r.err, m, tagged)) << r.err;
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(m.size(), 3u);
  quiet({"click", "--ref", m[1]});
  EXPECT_EQ(eval("clicked"), "Flecha 0");
}

// The element found goes through the same checks as one named by selector.
TEST_F(Locate, ActionabilityChecks) {
  fails({"click", "--role", "button", "--name", "apagado", "--timeout", "0"},
        "brovik: click: cdp click: elemento con rol \"button\" y nombre \"apagado\" deshabilitado\n");
}

// A batch line takes them as a call does.
TEST_F(Locate, InABatch) {
  RunOptions opts;
  opts.input = "fill --label correo --text x@y.z\nclick --test-id go\nevaluate --js \"clicked + ' ' + "
               "document.getElementById('email').value\"\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.out, "go x@y.z\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// wait-element and screenshot take them too.
TEST_F(Locate, WaitAndScreenshot) {
  quiet({"wait-element", "--test-id", "go", "--timeout", "1"});
  fails({"wait-element", "--role", "link", "--timeout", "1"},
        "brovik: wait-element: cdp wait element: elemento con rol \"link\" no encontrado despues de 1s\n");
  std::string png = testing::TempDir() + "/locate-shot.png";
  RunResult r = run({"screenshot", "--out", png, "--role", "button", "--name", "enviar"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, png + "\n");
  EXPECT_EQ(r.status, 0);
  // The button's box, not the page's.
  std::ifstream in(png, std::ios::binary);
  std::string head(24, '\0');
  in.read(head.data(), 24);
  auto u32 = [&](size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  EXPECT_LT(u32(16), 200u);
  EXPECT_LT(u32(20), 100u);
}

TEST_F(Locate, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"click", "--name", "x"}, "brovik: --name requiere --role\n"},
      {{"click", "--exact", "--selector", "#a"}, "brovik: --exact requiere --role, --label, --placeholder, --alt o --title\n"},
      {{"click", "--role", "button", "--selector", "#a"}, "brovik: --selector y --role no se combinan\n"},
      {{"fill", "--label", "a", "--placeholder", "b", "--text", "x"}, "brovik: --label y --placeholder no se combinan\n"},
      {{"select", "--field-label", "a", "--ref", "e1-0000", "--value", "x"},
       "brovik: --ref y --field-label no se combinan\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = runBrovik(c.args);  // no --port: failing before connecting
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
}  // namespace brovik::e2e
