// snapshot prints the page's outline with refs, and a ref names its own
// element in any later brovik process, or fails as stale and acts on
// nothing. What reached the page is read back with evaluate.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

class Snapshot : public BrowserTest {
 protected:
  void open(const std::string& page) {
    ASSERT_EQ(run({"navigate", "--url", server.url(page)}).status, 0) << page;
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
  // Every ref of an outline, in its order.
  static std::vector<std::string> allRefs(const std::string& text) {
    static const std::regex ref(R"(\[ref=(e[0-9]+-[0-9a-f]{4})\])");
    std::vector<std::string> refs;
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) refs.push_back((*it)[1]);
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

// A page whose only button is 2,200 elements deep: the outline reaches
// it, with a 1 MB stack too, and its ref clicks it.
TEST_F(Snapshot, ADeepPageIsOutlinedWhole) {
  open("/snapshot-deep.html");
  EXPECT_EQ(withoutRefs(snapshot({"--interactive"})), "- button \"Deep\" [ref]\n");
  std::string full = snapshot();
  EXPECT_EQ(withoutRefs(full), "- button \"Deep\" [ref]\n");
  RunResult small = runProgram("/bin/sh", {"-c", "ulimit -s 1024 && exec \"$0\" \"$@\"", brovikPath(), "snapshot",
                                           "--port", Chromium::shared().portText()});
  EXPECT_EQ(small.err, "");
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.out, full);
  auto refs = allRefs(full);
  ASSERT_EQ(refs.size(), 1u);
  quiet({"click", "--ref", refs[0]});
  EXPECT_EQ(eval("clicked"), "1");
}

// What a user clicks gets a ref though the tree calls it text or a
// container: a todo's label with a double click handler, list items
// with click handlers, divs made buttons by a cursor, an onclick or a
// tabindex. The counter's text reads with its spaces, and controls
// without a name say what tells them apart.
TEST_F(Snapshot, RefsOnWhatAUserClicks) {
  open("/snapshot-todo.html");
  const std::string interactive =
      "- checkbox [ref] in-listitem=\"Buy milk\"\n"
      "- text \"Buy milk\" [ref]\n"
      "- button [ref] in-listitem=\"Buy milk\"\n"
      "- checkbox [ref] in-listitem=\"Walk the dog\"\n"
      "- text \"Walk the dog\" [ref]\n"
      "- button [ref] in-listitem=\"Walk the dog\"\n"
      "- listitem [ref] in-listitem=\"Apples\"\n"
      "- listitem [ref] in-listitem=\"Pears\"\n"
      "- text \"Clear done\" [ref]\n"
      "- text \"Open\" [ref]\n"
      "- text \"Focus me\" [ref]\n"
      "- radio [ref] value=\"express\"\n"
      "- radio [ref] value=\"slow\"\n"
      "- checkbox [ref] in-row=\"Ana\"\n";
  EXPECT_EQ(withoutRefs(snapshot()),
            "- list\n"
            "  - listitem\n"
            "    - checkbox [ref] in-listitem=\"Buy milk\"\n"
            "    - text \"Buy milk\" [ref]\n"
            "    - button [ref] in-listitem=\"Buy milk\"\n"
            "  - listitem\n"
            "    - checkbox [ref] in-listitem=\"Walk the dog\"\n"
            "    - text \"Walk the dog\" [ref]\n"
            "    - button [ref] in-listitem=\"Walk the dog\"\n"
            "- text \"2 items left\"\n"
            "- list\n"
            "  - listitem [ref] in-listitem=\"Apples\"\n"
            "    - text \"Apples\"\n"
            "  - listitem [ref] in-listitem=\"Pears\"\n"
            "    - text \"Pears\"\n"
            "- text \"Clear done\" [ref]\n"
            "- text \"Open\" [ref]\n"
            "- text \"Focus me\" [ref]\n"
            "- radio [ref] value=\"express\"\n"
            "- radio [ref] value=\"slow\"\n"
            "- layouttable\n"
            "  - layouttablerow\n"
            "    - layouttablecell \"Ana\"\n"
            "    - layouttablecell\n"
            "      - checkbox [ref] in-row=\"Ana\"\n");
  std::string text = snapshot({"--interactive"});
  EXPECT_EQ(withoutRefs(text), interactive);
  EXPECT_EQ(withoutRefs(snapshot({"--interactive", "--format", "json", "--selector", "table"})),
            "{\"nodes\":[{\"role\":\"checkbox\",\"ref\":\"R\",\"context\":{\"role\":\"row\",\"text\":\"Ana\"}}]}\n");

  // A ref printed is a ref that acts: each one, in a process of its own.
  auto refs = allRefs(text);
  ASSERT_EQ(refs.size(), 14u);
  for (const auto& ref : refs) quiet({"click", "--ref", ref});
  EXPECT_EQ(eval("clicked.join('|')"), "destroy Buy milk|destroy Walk the dog|Apples|Pears|clear|open|focus");
  EXPECT_EQ(eval("[...document.querySelectorAll('input:checked')].map(e => e.className || e.id || e.value).join('|')"),
            "toggle|toggle|slow|ana");

  // A double click on the todo's label, by its ref, edits it.
  open("/snapshot-todo.html");
  refs = allRefs(snapshot({"--interactive"}));
  ASSERT_EQ(refs.size(), 14u);
  quiet({"click", "--ref", refs[1], "--count", "2"});
  EXPECT_EQ(eval("document.activeElement.value + ' ' + document.activeElement.closest('li').className"),
            "Buy milk editing");
}

// Nothing inside a closed shadow root or a date input's own fields gets
// a ref; a forged ref to any node of the page fails with what the node
// is, never with the browser's raw refusal, and a node number past the
// browser's ids is a malformed ref.
TEST_F(Snapshot, SealedNodesAndForgedRefs) {
  open("/snapshot-sealed.html");
  std::string full = snapshot();
  EXPECT_EQ(withoutRefs(full),
            "- date [ref]\n"
            "  - spinbutton \"Month\" value=0\n"
            "  - text \"/\"\n"
            "  - spinbutton \"Day\" value=0\n"
            "  - text \"/\"\n"
            "  - spinbutton \"Year\" value=0\n"
            "  - button \"Show date picker\"\n"
            "- button \"Sealed\"\n"
            "- paragraph\n"
            "  - text \"Plain text\"\n");
  auto refs = allRefs(full);
  ASSERT_EQ(refs.size(), 1u);
  quiet({"click", "--ref", refs[0]});
  EXPECT_EQ(eval("clicked.join('|')"), "when");

  // Every node number around the page's, in one batch.
  std::string token = refs[0].substr(refs[0].find('-'));
  int64_t id = std::stoll(refs[0].substr(1));
  std::string lines;
  for (int64_t n = std::max<int64_t>(1, id - 40); n < id + 80; n++) {
    lines += "wait-element --ref e" + std::to_string(n) + token + " --timeout 0\n";
  }
  RunOptions in;
  in.input = lines;
  RunResult r = run({"batch", "--keep-going"}, in);
  EXPECT_EQ(r.status, 1);
  std::map<std::string, int> said;
  static const std::regex ref("ref \"e[0-9]+-[0-9a-f]{4}\"");
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) said[std::regex_replace(line, ref, "R")]++;
  const std::string at = "brovik: wait-element: cdp wait element: R ";
  for (const auto& [line, count] : said) {
    EXPECT_TRUE(line.starts_with(at)) << line;
    EXPECT_EQ(line.find("Invalid"), std::string::npos) << line;
  }
  EXPECT_EQ(said[at + "no es un elemento: es el documento"], 1) << r.err;
  EXPECT_GT(said[at + "no es un elemento: es un nodo de texto"], 0) << r.err;
  EXPECT_EQ(said[at + "no es accesible: esta dentro de la raiz de sombra cerrada de <div>"], 1) << r.err;
  EXPECT_GT(said[at + "no es accesible: esta dentro de la raiz de sombra cerrada de <input>"], 0) << r.err;
  EXPECT_EQ(eval("clicked.join('|')"), "when");

  for (const std::string& big : {"e2147483648" + token, "e99999999999999999999" + token}) {
    fails({"click", "--ref", big},
          "brovik: ref \"" + big + "\" no valida: numero de nodo fuera de rango (maximo 2147483647)\n", 2);
  }
  fails({"click", "--ref", "e2147483647" + token},
        "brovik: click: cdp click: ref \"e2147483647" + token + "\" obsoleta: el elemento ya no esta en el documento\n");
}

}  // namespace
}  // namespace brovik::e2e
