// fill, check, uncheck, select and upload against a form of every kind
// of field: what the page holds and the events it saw are read back after
// each action, and each refusal names its reason.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

// Runs the field subcommands against one form page and reads back both the values the page holds
// and the log of events it kept. SetUp loads the page before each test. events() empties the log
// as it reads it, so an expectation covers what happened since the previous call. refused() ends
// by demanding an empty log, so a test has to drain its own events before calling it.
class Form : public BrowserTest {
 protected:
  // A fatal failure here keeps GoogleTest from running the test body, so no test goes on with a
  // page that did not load.
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/form.html")}).status, 0); }
  // The events since the last call.
  static std::string events() { return eval("events.splice(0).join('|')"); }
  // One command line without its --timeout, and the whole of standard error it must give, final
  // newline included.
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  // Each must fail with its message and leave no event behind.
  static void refused(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      // A copy, since the cases are const and the timeout is added to the arguments. With zero,
      // even the absent "#nada" has to be refused without a wait to rely on.
      auto args = c.args;
      args.insert(args.end(), {"--timeout", "0"});
      RunResult r = run(args);
      EXPECT_EQ(r.out, "") << c.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, 1) << c.err;
    }
    // One look after the loop covers the whole list, so a failure here does not say which case
    // fired the event.
    EXPECT_EQ(events(), "");
  }
  HttpServer server{serveFixture};
};

TEST_F(Form, FillReplacesWhatAFieldHolds) {
  quiet({"fill", "--selector", "#name", "--text", "nuevo valor"});
  EXPECT_EQ(eval("document.querySelector('#name').value"), "nuevo valor");
  // The focus stays in the field, as after typing: change waits until it
  // leaves.
  EXPECT_EQ(events(), "input name=nuevo valor");
  EXPECT_EQ(eval("document.activeElement.id"), "name");
  quiet({"fill", "--selector", "#name", "--text", ""});
  EXPECT_EQ(eval("JSON.stringify(document.querySelector('#name').value)"), "\"\"");
  EXPECT_EQ(events(), "input name=");

  quiet({"fill", "--selector", "#notes", "--text", "linea 1\nlinea 2"});
  EXPECT_EQ(eval("JSON.stringify(notes.value)"), "\"linea 1\\nlinea 2\"");
  quiet({"fill", "--selector", "#bio", "--text", "hola mundo"});
  EXPECT_EQ(eval("bio.innerText"), "hola mundo");
  quiet({"fill", "--selector", "#age", "--text", "42"});
  EXPECT_EQ(eval("age.valueAsNumber"), "42");
  // Two lines go in as typing puts them: text, line break, text (an input
  // event each); each field's change once, when the next fill takes the
  // focus from it.
  const std::string both = "notes=linea 1\nlinea 2";
  EXPECT_EQ(events(), "change name=|input " + both + "|input " + both + "|input " + both + "|change " + both +
                          "|input bio=hola mundo|input age=42");

  const std::string p = "brovik: fill: cdp fill: elemento ";
  refused({
      {{"fill", "--selector", "#plain", "--text", "x"}, p + "\"#plain\" no editable\n"},
      {{"fill", "--selector", "#locked", "--text", "x"}, p + "\"#locked\" no editable\n"},
      {{"fill", "--selector", "#day", "--text", "2024-01-01"}, p + "\"#day\" no editable\n"},
      {{"fill", "--selector", "#off", "--text", "x"}, p + "\"#off\" deshabilitado\n"},
      {{"fill", "--selector", "#nada", "--text", "x"}, p + "\"#nada\" no encontrado en el DOM\n"},
  });
  // What the field did not take is a failure, not a success.
  RunResult r = run({"fill", "--selector", "#short", "--text", "abcdef"});
  EXPECT_EQ(r.err, p + "\"#short\" quedo con \"abc\" (no \"abcdef\")\n");
  EXPECT_EQ(r.status, 1);
  r = run({"fill", "--selector", "#age", "--text", "abc"});
  EXPECT_EQ(r.err, p + "\"#age\" quedo con \"\" (no \"abc\")\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(eval("locked.value + ' ' + plain.textContent"), "fijo no editable");
}

TEST_F(Form, CheckAndUncheckBoxesRadiosAndSwitches) {
  quiet({"check", "--selector", "#terms"});
  EXPECT_EQ(events(), "input terms=true|change terms=true");
  quiet({"check", "--selector", "#terms"});  // already checked: nothing happens
  EXPECT_EQ(events(), "");
  quiet({"uncheck", "--selector", "#terms"});
  EXPECT_EQ(events(), "input terms=false|change terms=false");
  quiet({"uncheck", "--selector", "#terms"});

  quiet({"check", "--selector", "#large"});
  EXPECT_EQ(eval("small.checked + ' ' + large.checked"), "false true");
  // Checking "#large" has already cleared "#small", so this asks for the state it is in and
  // succeeds. Unchecking the marked radio "#large" is refused further down.
  quiet({"uncheck", "--selector", "#small"});
  quiet({"check", "--selector", "#wifi"});
  // The switch keeps its state in the aria-checked attribute, so that is read here and not a
  // checked property.
  EXPECT_EQ(eval("wifi.getAttribute('aria-checked')"), "true");
  quiet({"uncheck", "--selector", "#wifi"});
  EXPECT_EQ(eval("wifi.getAttribute('aria-checked')"), "false");
  // Throws away what the radio and switch steps logged, so that refused() sees the events of its
  // own cases alone.
  events();

  refused({
      {{"uncheck", "--selector", "#large"}, "brovik: uncheck: cdp uncheck: elemento \"#large\" es un radio: un click "
                                            "no lo desmarca\n"},
      {{"check", "--selector", "#fake"}, "brovik: check: cdp check: elemento \"#fake\" sigue sin marcar: la pagina "
                                         "no acepto el cambio\n"},
      {{"check", "--selector", "#sticky"}, "brovik: check: cdp check: elemento \"#sticky\" sigue sin marcar: la "
                                           "pagina no acepto el cambio\n"},
      {{"check", "--selector", "#boxoff"}, "brovik: check: cdp check: elemento \"#boxoff\" deshabilitado\n"},
      {{"check", "--selector", "#name"}, "brovik: check: cdp check: elemento \"#name\" no es una casilla (checkbox, "
                                         "radio o switch)\n"},
  });
  // The radio stays marked after the refused uncheck, and the two boxes that did not take the
  // click stay unmarked.
  EXPECT_EQ(eval("[large.checked, sticky.checked, fake.getAttribute('aria-checked')].join()"), "true,false,false");
}

TEST_F(Form, SelectByValueLabelIndexAndSeveral) {
  quiet({"select", "--selector", "#one", "--label", "Espa\xc3\xb1" "a"});
  EXPECT_EQ(events(), "input one=es|change one=es");
  quiet({"select", "--selector", "#one", "--index", "2"});
  EXPECT_EQ(events(), "input one=fr|change one=fr");
  quiet({"select", "--selector", "#many", "--value", "r", "--value", "b"});
  EXPECT_EQ(events(), "input many=r+b|change many=r+b");
  quiet({"select", "--selector", "#many", "--value", "b", "--value", "r"});  // the same set: nothing fires
  quiet({"select", "--selector", "#many", "--label", "Verde"});
  EXPECT_EQ(events(), "input many=g|change many=g");

  std::string many;
  for (int i = 0; i < 40; i++) many += (i ? ", \"opcion-numero-" : "\"opcion-numero-") + std::to_string(i) + "\"";
  const std::string p = "brovik: select: cdp select: ";
  refused({
      {{"select", "--selector", "#one", "--value", "it"},
       p + "el select \"#one\" no tiene opcion con valor \"it\" (valores: \"\", \"es\", \"fr\", \"xx\")\n"},
      {{"select", "--selector", "#one", "--label", "Italia"},
       p + "el select \"#one\" no tiene opcion con etiqueta \"Italia\" (etiquetas: \"elige\", \"Espa\xc3\xb1"
           "a\", \"Francia\", \"Ninguno\")\n"},
      {{"select", "--selector", "#one", "--index", "4"},
       p + "el select \"#one\" no tiene opcion con indice 4 (opciones: 4)\n"},
      {{"select", "--selector", "#one", "--index", "3"}, p + "la opcion con indice 3 de \"#one\" esta deshabilitada\n"},
      {{"select", "--selector", "#one", "--value", "es", "--value", "fr"},
       p + "el select \"#one\" no admite varias opciones\n"},
      {{"select", "--selector", "#long", "--value", "no"},
       p + "el select \"#long\" no tiene opcion con valor \"no\" (valores: " + many.substr(0, 200) + "...)\n"},
  });
  EXPECT_EQ(eval("one.value + ' ' + [...many.selectedOptions].map(o => o.value).join('+')"), "fr g");

  // The kinds mix, each naming one option; two naming the same one are one.
  quiet({"select", "--selector", "#many", "--value", "r", "--label", "Azul", "--index", "1"});
  EXPECT_EQ(events(), "input many=r+g+b|change many=r+g+b");
  quiet({"select", "--selector", "#one", "--value", "es", "--label", "Espa\xc3\xb1" "a"});
  EXPECT_EQ(events(), "input one=es|change one=es");
  refused({
      {{"select", "--selector", "#one", "--value", "es", "--label", "Francia"},
       p + "el select \"#one\" no admite varias opciones\n"},
      {{"select", "--selector", "#many", "--value", "r", "--label", "Morado"},
       p + "el select \"#many\" no tiene opcion con etiqueta \"Morado\" (etiquetas: \"Rojo\", \"Verde\", \"Azul\")\n"},
  });
  EXPECT_EQ(eval("one.value + ' ' + [...many.selectedOptions].map(o => o.value).join('+')"), "es r+g+b");
}

TEST_F(Form, UploadGivesTheInputItsFiles) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(dir.file(name)) << name;
  quiet({"upload", "--selector", "#doc", "--file", dir.file("a.txt")});
  EXPECT_EQ(events(), "input doc=a.txt|change doc=a.txt");
  // A hidden input of several files, as pages hide theirs behind a button.
  quiet({"upload", "--selector", "#docs", "--file", dir.file("a.txt"), "--file", dir.file("b.txt")});
  EXPECT_EQ(events(), "input docs=a.txt+b.txt|change docs=a.txt+b.txt");
  EXPECT_EQ(eval("docs.files[1].text()"), "b.txt");

  refused({
      {{"upload", "--selector", "#doc", "--file", dir.file("a.txt"), "--file", dir.file("b.txt")},
       "brovik: upload: cdp upload: el input \"#doc\" no admite varios archivos\n"},
      {{"upload", "--selector", "#name", "--file", dir.file("a.txt")},
       "brovik: upload: cdp upload: elemento \"#name\" no es un input de archivos\n"},
  });
  // Files that cannot be sent are refused before anything is: usage
  // errors.
  std::string procVersion;
  std::getline(std::ifstream("/proc/version"), procVersion);
  procVersion += '\n';
  struct Bad {
    std::string file, err;
  } bad[] = {
      {dir.file("nada.txt"), "no such file or directory"},
      {dir.path(), "no es un archivo regular"},
      // The system says it is empty; the browser would send nothing.
      {"/proc/version", "dice ocupar 0 bytes y tiene " + std::to_string(procVersion.size()) +
                            " (un archivo de /proc o /sys no se sube)"},
  };
  for (const auto& b : bad) {
    RunResult r = run({"upload", "--selector", "#doc", "--file", dir.file("a.txt"), "--file", b.file});
    EXPECT_EQ(r.err, "brovik: upload: archivo \"" + b.file + "\": " + b.err + "\n");
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(eval("doc.files[0].name + ' ' + docs.files.length"), "a.txt 2");
}

// Apps that act when the focus leaves a field: an edit field that saves
// and goes away on blur, a todo input that adds its text on blur. fill
// leaves the focus where typing does; Enter (fill --submit, or press)
// and Tab commit as a user's keys would.
class FillFocus : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/fill-blur.html")}).status, 0); }
  HttpServer server{serveFixture};
};

TEST_F(FillFocus, TheFieldKeepsTheFocusUntilTheUserLeavesIt) {
  quiet({"fill", "--selector", "#edit", "--text", "nuevo"});
  EXPECT_EQ(eval("document.activeElement.id + ' ' + events.join('|')"), "edit input nuevo");
  // The field is still there for the key that saves it.
  quiet({"press", "--key", "Enter"});
  EXPECT_EQ(eval("saved.textContent + ' ' + !!document.getElementById('edit')"), "nuevo false");

  // Filled, the todo is not added yet; Tab leaves the field and adds it.
  quiet({"fill", "--selector", "#new", "--text", "comprar pan"});
  EXPECT_EQ(eval("todos() + ' ' + document.activeElement.id"), " new");
  quiet({"press", "--key", "Tab"});
  EXPECT_EQ(eval("todos() + ' ' + JSON.stringify(add.value)"), "comprar pan \"\"");

  // --submit presses Enter after the text was checked: the app empties
  // the field, and that is no failure.
  quiet({"fill", "--selector", "#new", "--text", "leche", "--submit"});
  EXPECT_EQ(eval("todos() + ' ' + JSON.stringify(add.value)"), "comprar pan|leche \"\"");
  // An empty text with --submit adds nothing (the app ignores an empty
  // field), and the call still succeeds.
  quiet({"fill", "--selector", "#new", "--text", "", "--submit"});
  EXPECT_EQ(eval("todos()"), "comprar pan|leche");
}

// A list drawn anew on every change: the box clicked is replaced by one
// in its place, which must hold the state asked, by selector or by ref.
class CheckRedraw : public BrowserTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"navigate", "--url", server.url("/check-redraw.html")}).status, 0); }
  // The ref of the line that names `name` in the interactive outline.
  static std::string refOf(const std::string& name) {
    RunResult r = run({"snapshot", "--interactive"});
    std::smatch m;
    std::regex line("\"" + name + "\" \\[ref=(e[0-9]+-[0-9a-f]{4})\\]");
    EXPECT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    return m.size() > 1 ? m[1].str() : "";
  }
  HttpServer server{serveFixture};
};

TEST_F(CheckRedraw, TheBoxDrawnInItsPlaceHoldsTheState) {
  quiet({"check", "--selector", "#t-a"});
  EXPECT_EQ(eval("done.a + ' ' + document.querySelector('#t-a').checked"), "true true");
  quiet({"uncheck", "--ref", refOf("tarea a")});
  quiet({"uncheck", "--ref", refOf("tarea c")});
  EXPECT_EQ(eval("done.a + ' ' + done.c + ' ' + document.querySelector('#t-c').checked"), "false false false");
  // Redrawn as it was: the page refused, whichever way the box was named.
  const std::string refused = "elemento \"#t-b\" sigue sin marcar: la pagina no acepto el cambio\n";
  RunResult r = run({"check", "--selector", "#t-b"});
  EXPECT_EQ(r.err, "brovik: check: cdp check: " + refused);
  EXPECT_EQ(r.status, 1);
  std::string ref = refOf("tarea b");
  r = run({"check", "--ref", ref});
  EXPECT_EQ(r.err, "brovik: check: cdp check: elemento \"" + ref + "\" sigue sin marcar: la pagina no acepto el cambio\n");
  EXPECT_EQ(r.status, 1);
}

// The box clicked is still in the document: its state counts, not that of
// another box the selector names first now.
TEST_F(CheckRedraw, TheBoxStillThereIsReadNotANewOneBeforeIt) {
  quiet({"check", "--selector", ".grows"});
  EXPECT_EQ(eval("[...document.querySelectorAll('.grows')].map(b => b.checked).join(' ')"), "false true");
}

// Every form subcommand runs as a line of a batch.
TEST_F(Form, InABatch) {
  TempDir dir;
  std::ofstream(dir.file("c.txt")) << "c";
  RunOptions opts;
  // The quotes keep "de batch" one argument, and the bare #name shows that a # after a blank does
  // not start a comment here.
  opts.input = "fill --selector #name --text 'de batch'\ncheck --selector '#terms'\nuncheck --selector '#terms'\n"
               "select --selector '#many' --value b\nupload --selector '#doc' --file " + dir.file("c.txt") + "\n";
  RunResult r = runBrovik({"batch", "--port", Chromium::shared().portText()}, opts);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // terms is checked and then unchecked, so false also shows that the lines ran in order.
  EXPECT_EQ(eval("[document.querySelector('#name').value, terms.checked, many.value, doc.files[0].name].join()"),
            "de batch,false,b,c.txt");
}

}  // namespace
}  // namespace brovik::e2e
