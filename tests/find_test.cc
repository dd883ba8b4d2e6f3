// find-by-text and click-text against a real headless Chromium.

#include <gtest/gtest.h>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Find : public BrowserTest {
 protected:
  HttpServer server{serveFixture};
};

// A single-quoted JavaScript string literal.
std::string jsLiteral(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

// One search: the page, the flags after find-by-text, and the selector
// expected ("" for no match).
struct Search {
  std::string page;
  std::vector<std::string> flags;
  std::string selector;
};

TEST_F(Find, Searches) {
  Search cases[] = {
      {"/find-send.html", {"--text", "enviar"}, "#send"},
      {"/find-send.html", {"--text", "enviar", "--case-sensitive"}, ""},
      {"/find-send.html", {"--text", "Enviar", "--case-sensitive", "--exact"}, "#send"},
      // The id of an ancestor is not used; the tag step is numbered only
      // where siblings share the tag.
      {"/find-list.html", {"--text", "b"}, "body > div > ul > li:nth-of-type(2)"},
      {"/find-para.html", {"--text", "hola mundo"}, "body > div > p"},
      {"/find-para.html", {"--text", "mundo"}, "body > div > p > b"},
      // The paragraph matches, but so does its child: not the innermost.
      {"/find-para.html", {"--text", "mundo", "--tag", "p"}, ""},
      {"/find-para.html", {"--text", "guardar", "--tag", "button"}, ""},
      {"/find-para.html", {"--text", "guardar"}, "body > button > span"},
      {"/find-para.html", {"--text", "guardar", "--tag", "p, span"}, "body > button > span"},
      // White space runs read as one blank and ends are trimmed, in the
      // page's text and in the search text alike.
      {"/find-text.html", {"--text", "uno dos"}, "body > p:nth-of-type(1)"},
      {"/find-text.html", {"--text", "UNO DOS TRES", "--exact"}, "body > p:nth-of-type(1)"},
      {"/find-text.html", {"--text", " uno dos tres", "--exact"}, "body > p:nth-of-type(1)"},
      {"/find-text.html", {"--text", "uno  dos\ntres ", "--exact"}, "body > p:nth-of-type(1)"},
      {"/find-text.html", {"--text", " \t "}, ""},
      {"/find-text.html", {"--text", "uno dos", "--exact"}, ""},
      {"/find-text.html", {"--text", "cuatro cinco", "--exact"}, "body > p:nth-of-type(2)"},
      {"/find-text.html", {"--text", "Uno", "--case-sensitive"}, "body > p:nth-of-type(4)"},
      // Quotes, a backslash and markup reach the page's script unchanged.
      {"/find-text.html", {"--text", "say \"hi\" \\ </script>"}, "body > p:nth-of-type(3)"},
      {"/find-text.html", {"--text", "dos puntos"}, "#a\\:b"},
      // innerText (without the hidden span) comes before textContent; the
      // hidden span itself is not shown, so its text is found nowhere.
      {"/find-text.html", {"--text", "ab", "--exact"}, "body > p:nth-of-type(5)"},
      {"/find-text.html", {"--text", "zzz"}, ""},
      // Only what the page shows counts: never the title, scripts,
      // styles, templates, noscript or hidden elements.
      {"/find-unseen.html", {"--text", "Hello title"}, ""},
      {"/find-unseen.html", {"--text", "Hello script"}, ""},
      {"/find-unseen.html", {"--text", "Hello style"}, ""},
      {"/find-unseen.html", {"--text", "Hello template"}, ""},
      {"/find-unseen.html", {"--text", "Hello noscript"}, ""},
      {"/find-unseen.html", {"--text", "Hello hidden"}, ""},
      {"/find-unseen.html", {"--text", "Hello none"}, ""},
      {"/find-unseen.html", {"--text", "Hello invisible"}, ""},
      {"/find-unseen.html", {"--text", "hello"}, "body > p > button"},
      {"/find-unseen.html", {"--text", "hello visible"}, "body > p"},
      {"/find-unseen.html", {"--text", "hello", "--tag", "title, script, style, div, button"},
       "body > p > button"},
      // What a hidden child holds is nobody's text: its parent shows none.
      {"/find-shown.html", {"--text", "oculto secreto"}, ""},
      {"/find-shown.html", {"--text", "oculto"}, ""},
      // Buttons made of inputs read as their value.
      {"/find-shown.html", {"--text", "hello"}, "body > form > input:nth-of-type(1)"},
      {"/find-shown.html", {"--text", "borrar todo", "--exact"}, "body > form > input:nth-of-type(2)"},
      {"/find-shown.html", {"--text", "  otro   bot\xc3\xb3n "}, "body > form > input:nth-of-type(3)"},
      {"/find-shown.html", {"--text", "uno dos tres", "--exact"}, "#spaced"},
      // An id names the element only when no earlier element carries it
      // too: the second of two is named by its path.
      {"/find-dup.html", {"--text", "primero"}, "#dup"},
      {"/find-dup.html", {"--text", "segundo"}, "body > div > span"},
      {"/find-dup.html", {"--text", "tercero"}, "#solo"},
  };
  std::string current;
  for (const auto& c : cases) {
    std::string what = c.page;
    for (const auto& f : c.flags) what += " [" + f + "]";
    if (c.page != current) {
      ASSERT_EQ(run({"navigate", "--url", server.url(c.page)}).status, 0) << c.page;
      current = c.page;
    }
    std::vector<std::string> args = {"find-by-text"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    if (c.selector.empty()) {
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, "no encontrado\n") << what;
      EXPECT_EQ(r.status, 2) << what;
    } else {
      EXPECT_EQ(r.out, c.selector + "\n") << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.status, 0) << what;
      // The selector names the element that was found: the one element
      // it matches, or on the page of repeated ids the first it matches,
      // whose text is the one searched for.
      if (c.page == "/find-dup.html") {
        EXPECT_EQ(eval("document.querySelector(" + jsLiteral(c.selector) + ").textContent"), c.flags[1]) << what;
      } else {
        EXPECT_EQ(eval("document.querySelectorAll(" + jsLiteral(c.selector) + ").length"), "1") << what;
      }
    }
  }
}

// Text inside open shadow roots is found; the selector printed for it
// matches nothing in the document and names that very element for
// wait-element and click, also where another shadow root has the same
// structure.
TEST_F(Find, TextInShadowRootsGivesSelectorsThatWork) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/shadow.html")}).status, 0);
  struct Case {
    std::string text, selector, clicked;
  } cases[] = {
      {"profundo", "#deep", "Profundo boton"},
      {"sin id", ":host > div > button", "Sin id"},
      {"gemelo", ":host(#twin) > div > button", "Gemelo"},
      {"deep", ":host > p", "deep"},
      {"twin", ":host(#twin) > p", "twin"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"find-by-text", "--text", c.text});
    EXPECT_EQ(r.out, c.selector + "\n") << c.text;
    EXPECT_EQ(r.status, 0) << c.text << ": " << r.err;
    EXPECT_EQ(eval("document.querySelectorAll(" + jsLiteral(c.selector) + ").length"), "0") << c.text;
    RunResult w = run({"wait-element", "--selector", c.selector, "--timeout", "1"});
    EXPECT_EQ(w.status, 0) << c.text << ": " << w.err;
    RunResult k = run({"click", "--selector", c.selector});
    EXPECT_EQ(k.status, 0) << c.text << ": " << k.err;
    EXPECT_EQ(eval("hits[hits.length - 1]"), c.clicked) << c.text;
  }
  RunResult k = run({"click-text", "--text", "gemelo"});
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(eval("clicked.join('|')"), "Profundo boton|Sin id|Gemelo|Gemelo");
}

TEST_F(Find, InvalidTagFailsWithTheException) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/find-send.html")}).status, 0);
  for (const std::string cmd : {"find-by-text", "click-text"}) {
    RunResult r = run({cmd, "--text", "enviar", "--tag", "["});
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err, "brovik: " + cmd + ": " + (cmd == "click-text" ? "cdp click text: " : "") +
                         "cdp find by text: cdp evaluate: excepcion JS: Uncaught SyntaxError: Failed to execute "
                         "'querySelectorAll' on 'Document': '[' is not a valid selector.\n")
        << cmd;
    EXPECT_EQ(r.status, 1) << cmd;
  }
}

TEST_F(Find, ClickTextClicksTheElementFound) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/find-click.html")}).status, 0);
  RunResult r = run({"click-text", "--text", "aceptar", "--tag", "button"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("String(window.clicked)"), "Aceptar");

  RunResult none = run({"click-text", "--text", "nada \"de\" nada"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "brovik: click-text: cdp click text: no se encontro elemento con texto \"nada \\\"de\\\" nada\" "
            "(tag=\"\" exact=false)\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(eval("String(window.clicked)"), "Aceptar");
}

TEST_F(Find, ClickTextClicksOnlyWhatIsShown) {
  ASSERT_EQ(run({"navigate", "--url", server.url("/find-unseen.html")}).status, 0);
  RunResult none = run({"click-text", "--text", "hello none"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "brovik: click-text: cdp click text: no se encontro elemento con texto \"hello none\" "
            "(tag=\"\" exact=false)\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(eval("String(window.clicked)"), "undefined");

  RunResult r = run({"click-text", "--text", "hello", "--tag", "button"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(eval("String(window.clicked)"), "visible");
}

}  // namespace
}  // namespace brovik::e2e
