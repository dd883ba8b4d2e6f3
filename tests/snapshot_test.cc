// snapshot prints the page's outline with refs, and a ref names its own
// element in any later brovik process, or fails as stale and acts on
// nothing. What reached the page is read back with evaluate.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Snapshot : public BrowserTest {
 protected:
  void open(const std::string& page) {
    ASSERT_EQ(run({"navigate", "--url", server.url(page)}).status, 0) << page;
  }
  // The snapshot's standard output; the command must succeed silently
  // otherwise.
  static std::string snapshot(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "snapshot");
    RunResult r = run(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    return r.out;
  }
  // The text with every ref written as [ref]; each ref must have the
  // form e<n>-<4 hex> and all the same document token.
  static std::string withoutRefs(const std::string& text) {
    static const std::regex ref(R"(\[ref=e[1-9][0-9]*-([0-9a-f]{4})\])");
    std::string token;
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) {
      if (token.empty()) token = (*it)[1];
      EXPECT_EQ((*it)[1], token) << text;
    }
    static const std::regex jsonRef(R"("ref":"e[1-9][0-9]*-[0-9a-f]{4}")");
    return std::regex_replace(std::regex_replace(text, ref, "[ref]"), jsonRef, "\"ref\":\"R\"");
  }
  // The refs of an outline by the name on their line ("" for none).
  static std::map<std::string, std::string> refsByName(const std::string& text) {
    static const std::regex line(R"(- \w+(?: \"([^\"]*)\")? \[ref=(e[0-9]+-[0-9a-f]{4})\])");
    std::map<std::string, std::string> refs;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      EXPECT_EQ(refs.count((*it)[1]), 0u) << "name twice: " << (*it)[1];
      refs[(*it)[1]] = (*it)[2];
    }
    return refs;
  }
  static void fails(const std::vector<std::string>& args, const std::string& err, int status = 1) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, err) << args[0];
    EXPECT_EQ(r.status, status) << args[0];
  }
  HttpServer server{serveFixture};
};

TEST_F(Snapshot, OutlineOfAFormWithAShadowRoot) {
  open("/snapshot-form.html");
  EXPECT_EQ(withoutRefs(snapshot()),
            "- heading \"Sign in\" [level=1]\n"
            "- form\n"
            "  - text \"Email \"\n"
            "  - textbox \"Email\" [ref] value=\"ana@example.com\"\n"
            "  - checkbox \"Remember me\" [ref] [checked]\n"
            "  - combobox \"Plan\" [ref] value=\"Pro\"\n"
            "    - option \"Basic\"\n"
            "    - option \"Pro\" [selected]\n"
            "  - checkbox \"Agree\" [ref] [disabled]\n"
            "  - button \"Sign in\" [ref]\n"
            "- paragraph\n"
            "  - text \"New here? \"\n"
            "  - link \"Forgot password?\" [ref] url=/reset\n"
            "- button \"Shadow\" [ref]\n"
            "- text \"Custom\" [ref]\n");
  EXPECT_EQ(withoutRefs(snapshot({"--interactive"})),
            "- textbox \"Email\" [ref] value=\"ana@example.com\"\n"
            "- checkbox \"Remember me\" [ref] [checked]\n"
            "- combobox \"Plan\" [ref] value=\"Pro\"\n"
            "- checkbox \"Agree\" [ref] [disabled]\n"
            "- button \"Sign in\" [ref]\n"
            "- link \"Forgot password?\" [ref] url=/reset\n"
            "- button \"Shadow\" [ref]\n"
            "- text \"Custom\" [ref]\n");
  EXPECT_EQ(withoutRefs(snapshot({"--selector", "form", "--depth", "1"})), "- form\n");
  EXPECT_EQ(withoutRefs(snapshot({"--selector", "#plan"})),
            "- combobox \"Plan\" [ref] value=\"Pro\"\n"
            "  - option \"Basic\"\n"
            "  - option \"Pro\" [selected]\n");
  EXPECT_EQ(snapshot({"--depth", "1", "--max-chars", "40"}),
            "- heading \"Sign in\" [level=1]\n- form\n- \u2026 (3 lineas mas)\n");
  EXPECT_EQ(withoutRefs(snapshot({"--selector", "p", "--format", "json"})),
            "{\"nodes\":[{\"role\":\"paragraph\",\"children\":[{\"role\":\"text\",\"name\":\"New here? \"},"
            "{\"role\":\"link\",\"name\":\"Forgot password?\",\"ref\":\"R\",\"url\":\"/reset\"}]}]}\n");
  // The state of the page shows: a field typed into, a box unchecked.
  ASSERT_EQ(eval("email.value = 'x'; remember.checked = false; 1"), "1");
  EXPECT_EQ(withoutRefs(snapshot({"--selector", "form", "--interactive", "--depth", "2"})),
            "- textbox \"Email\" [ref] value=\"x\"\n"
            "- checkbox \"Remember me\" [ref]\n"
            "- combobox \"Plan\" [ref] value=\"Pro\"\n"
            "- checkbox \"Agree\" [ref] [disabled]\n"
            "- button \"Sign in\" [ref]\n");
}

TEST_F(Snapshot, Errors) {
  open("/snapshot-form.html");
  fails({"snapshot", "--selector", "#none"}, "brovik: snapshot: cdp snapshot: elemento \"#none\" no encontrado en el DOM\n");
  fails({"snapshot", "--format", "yaml"}, "brovik: --format debe ser text o json\n", 2);
  fails({"snapshot", "--format", "json", "--max-chars", "10"}, "brovik: --max-chars es solo para --format text\n", 2);
  fails({"click", "--ref", "e12"}, "brovik: ref \"e12\" no valida: se espera e<numero>-<4 hex>, como e41-7c2a\n", 2);
  fails({"click", "--ref", "e12-abcd", "--selector", "#go"}, "brovik: --selector y --ref no se combinan\n", 2);
  fails({"click"}, "brovik: --selector obligatorio\n");
  fails({"type", "--text", "a", "--ref", "x"},
        "brovik: ref \"x\" no valida: se espera e<numero>-<4 hex>, como e41-7c2a\n", 2);
  EXPECT_EQ(eval("clicked.length"), "0");
}

// Each ref of the outline, in a brovik process of its own, clicks the
// element it was printed for; a disabled one is refused.
TEST_F(Snapshot, EveryRefClicksItsOwnElement) {
  open("/snapshot-form.html");
  auto refs = refsByName(snapshot({"--interactive"}));
  const std::map<std::string, std::string> ids{{"Email", "email"},  {"Remember me", "remember"},
                                               {"Plan", "plan"},    {"Sign in", "go"},
                                               {"Forgot password?", "reset"}, {"Shadow", "inner"},
                                               {"Custom", "pad"},         {"Agree", ""}};
  ASSERT_EQ(refs.size(), ids.size());
  for (const auto& [name, ref] : refs) {
    ASSERT_TRUE(ids.count(name)) << name;
    std::string before = eval("clicked.join('|')");
    if (ids.at(name).empty()) {
      fails({"click", "--ref", ref, "--timeout", "0"},
            "brovik: click: cdp click: elemento \"" + ref + "\" deshabilitado\n");
      EXPECT_EQ(eval("clicked.join('|')"), before);
      continue;
    }
    quiet({"click", "--ref", ref});
    EXPECT_EQ(eval("clicked[clicked.length - 1]"), ids.at(name)) << name << " " << ref;
  }
  EXPECT_EQ(eval("clicked.length"), "7");
}

// The other element subcommands take a ref the same way.
TEST_F(Snapshot, RefsInEveryElementSubcommand) {
  open("/snapshot-form.html");
  auto refs = refsByName(snapshot({"--interactive"}));
  quiet({"type", "--ref", refs["Email"], "--text", "!"});
  // Focused as focus() leaves a field that did not have it: the caret at
  // the start.
  EXPECT_EQ(eval("email.value + ' ' + document.activeElement.id"), "!ana@example.com email");
  quiet({"press", "--ref", refs["Custom"], "--key", "a"});
  EXPECT_EQ(eval("document.activeElement.id"), "pad");
  quiet({"select", "--ref", refs["Plan"], "--value", "a"});
  EXPECT_EQ(eval("plan.value"), "a");
  quiet({"hover", "--ref", refs["Sign in"]});
  EXPECT_EQ(eval("go.matches(':hover')"), "true");
  quiet({"wait-element", "--ref", refs["Shadow"]});
  RunResult shot = run({"screenshot", "--ref", refs["Sign in"], "--out", "/tmp/brovik-snapshot-ref.png"});
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_EQ(shot.out, "/tmp/brovik-snapshot-ref.png\n");
  std::remove("/tmp/brovik-snapshot-ref.png");
  // Focus that cannot be given is an error, and nothing is typed.
  fails({"type", "--ref", refs["Agree"], "--text", "x", "--timeout", "0"},
        "brovik: type: cdp focus: elemento \"" + refs["Agree"] + "\" deshabilitado\n");
  EXPECT_EQ(eval("clicked.length"), "0");
}

// A ref outlives neither its document nor its element: after a reload,
// the element's removal or a rerender that draws the same button anew,
// it fails as stale, at once, and nothing is clicked.
TEST_F(Snapshot, StaleRefsActOnNothing) {
  open("/snapshot-app.html");
  auto refs = refsByName(snapshot({"--interactive"}));
  ASSERT_EQ(refs.size(), 4u);
  const std::string gone = "\" obsoleta: el elemento ya no esta en el documento\n";

  // Rerendered: the same list, new elements.
  ASSERT_EQ(eval("render(); 1"), "1");
  fails({"click", "--ref", refs["One"]}, "brovik: click: cdp click: ref \"" + refs["One"] + gone);
  // Removed.
  ASSERT_EQ(eval("document.getElementById('field').remove(); 1"), "1");
  fails({"type", "--ref", refs["Field"], "--text", "x"}, "brovik: type: cdp focus: ref \"" + refs["Field"] + gone);
  fails({"wait-element", "--ref", refs["Field"]}, "brovik: wait-element: cdp wait element: ref \"" + refs["Field"] + gone);
  EXPECT_EQ(eval("clicked.length"), "0");
  // A fresh snapshot names the new elements.
  auto fresh = refsByName(snapshot({"--interactive"}));
  EXPECT_NE(fresh["Two"], refs["Two"]);
  quiet({"click", "--ref", fresh["Two"]});
  EXPECT_EQ(eval("clicked.join('|')"), "Two");

  // Reloaded: another document, where the same node ids may exist.
  open("/snapshot-app.html");
  for (const auto& ref : {fresh["Two"], refs["Three"]}) {
    fails({"click", "--ref", ref},
          "brovik: click: cdp click: ref \"" + ref +
              "\" obsoleta: su documento ya no esta (navegacion, recarga o marco reemplazado)\n");
    fails({"screenshot", "--ref", ref, "--out", "/tmp/brovik-snapshot-stale.png"},
          "brovik: screenshot: cdp screenshot: ref \"" + ref +
              "\" obsoleta: su documento ya no esta (navegacion, recarga o marco reemplazado)\n");
  }
  EXPECT_EQ(eval("clicked.length"), "0");
}

}  // namespace
}  // namespace brovik::e2e
