// Inside frames: the outline shows every frame's content under its
// iframe's line, a ref into a frame acts on its own element from a later
// process (or fails as stale when its frame's document went), and an
// action in a frame is checked through every frame around it. The pages
// hold a same-origin frame, a cross-origin frame on another port (the
// same site: the same process), a cross-site frame (another host name:
// another process) and a frame nested two levels.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <regex>

#include "tests/harness/browser_test.h"
#include "tests/harness/http_server.h"

namespace brovik::e2e {
namespace {

// The ports of the two servers, known once both listen.
std::atomic<int> portA{0}, portB{0};

// Returns the raw value of a query parameter, with no percent-decoding. A missing key and an empty
// value both give "", so callers can't tell them apart.
std::string param(const HttpRequest& req, std::string_view key) {
  std::string q = "&" + req.query;
  // The "&" put in front lets the first parameter match like the later ones, and keeps a key from
  // matching the tail of a longer one.
  size_t at = q.find("&" + std::string(key) + "=");
  if (at == std::string::npos) return "";
  // Skips the "&", the key and the "=". For "f=site&tall=900" and key "tall", the match is at 7
  // and the value starts at 7 + 4 + 2 = 13.
  size_t from = at + key.size() + 2;
  // For the last parameter find gives npos; npos less `from` is still more than what remains, so
  // substr runs to the end.
  return q.substr(from, q.find('&', from) - from);
}

// Answers for both servers alike: a document's origin comes from the host and port in the address
// that asked for it. The ports are read at each request because the servers are constructed before
// their ports are stored.
HttpResponse page(const HttpRequest& req) {
  std::string a = std::to_string(portA.load()), b = std::to_string(portB.load());
  HttpResponse r;
  if (req.path == "/form.html") {
    // A form in a frame: what reached it is kept in `done`.
    std::string f = param(req, "f");
    // Height in pixels of a spacer that pushes the button down; without the parameter there is no
    // spacer and the button sits in the document's top left corner.
    std::string tall = param(req, "tall");
    // `done` is declared with var at top level, so a script evaluated in the frame's main world
    // can read it. The click also changes the button's text, which lets a later outline show the
    // press.
    r.body = "<!doctype html><html><body style='margin:0'>" +
             (tall.empty() ? std::string() : "<div style='height:" + tall + "px'>far</div>") +
             "<button id=b onclick=\"this.textContent='Pressed " + f + "'; done.push('press')\">Press " + f +
             "</button><input id=t aria-label='Field " + f + "'><input type=checkbox id=c aria-label='Check " + f +
             "'><script>var done = [];</script></body></html>";
  } else if (req.path == "/outer.html") {
    r.body = "<!doctype html><html><body style='margin:0'><p>Outer</p><iframe id=inner title=inner "
             "src='http://localhost:" + b + "/form.html?f=nested' width=320 height=120></iframe></body></html>";
  } else if (req.path == "/main.html") {
    r.body = "<!doctype html><html><body><h1>Shop</h1>"
             "<iframe id=same title=same src='/form.html?f=same' width=320 height=120></iframe>"
             "<iframe id=port title=port src='http://127.0.0.1:" + b +
             "/form.html?f=port' width=320 height=120></iframe>"
             "<iframe id=site title=site src='http://localhost:" + a +
             "/form.html?f=site' width=320 height=120></iframe>"
             "<iframe id=outer title=outer src='/outer.html' width=400 height=200></iframe></body></html>";
  } else if (req.path == "/covered.html") {
    // The veil spans 400 by 200 from the corner, so it hides the whole 320 by 120 frame at 10,10.
    // Both are positioned without a z-index, so the later element is painted on top.
    r.body = "<!doctype html><html><body><iframe id=site title=site src='http://localhost:" + a +
             "/form.html?f=site' width=320 height=120 style='position:absolute;left:10px;top:10px'></iframe>"
             "<div id=shade class='veil' style='position:absolute;left:0;top:0;width:400px;height:200px'></div>"
             "</body></html>";
  } else if (req.path == "/scrolled.html") {
    // The page scrolls, and so does the frame's own document: its button
    // is below both folds.
    r.body = "<!doctype html><html><body style='margin:0'><div style='height:1500px'>top</div>"
             "<iframe id=site title=site src='http://localhost:" + a +
             "/form.html?f=site&tall=900' width=300 height=150 style='border:7px solid;padding:5px'></iframe>"
             "<div style='height:1500px'>bottom</div></body></html>";
  } else {
    r.status = 404;
  }
  return r;
}

// The two servers are static members, shared by the tests of the suite. Each test opens its page
// afresh, which resets `done` and the fields.
class Frames : public BrowserTest {
 protected:
  // This hides the base class's static method of the same name, and gtest calls just this one, so
  // the base setup has to be called by hand. The ports must be stored before a page is opened, or
  // its frames would point at port 0.
  static void SetUpTestSuite() {
    BrowserTest::SetUpTestSuite();
    portA = serverA.port();
    portB = serverB.port();
  }
  // ASSERT_EQ needs a function returning void, and on failure it returns from here, not from the
  // calling test.
  static void open(const std::string& path) {
    ASSERT_EQ(run({"navigate", "--url", serverA.url(path)}).status, 0) << path;
  }
  // The refs of an outline by the name on their line.
  static std::map<std::string, std::string> refsByName(const std::string& text) {
    // Takes lines with a quoted name directly followed by a ref, such as - button "Press same"
    // [ref=e5-1a2b]. The heading, with its level, and the unnamed paragraph don't match.
    static const std::regex line(R"(- \w+ \"([^\"]*)\" \[ref=(e[0-9]+-[0-9a-f]{4})\])");
    std::map<std::string, std::string> refs;
    // When two lines share a name the later one wins. Looking up a name that isn't there with []
    // yields an empty ref, which is why several tests assert that a ref isn't empty before relying
    // on it.
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) refs[(*it)[1]] = (*it)[2];
    return refs;
  }
  static std::string withoutRefs(const std::string& text) {
    // Stricter than the pattern above: a ref numbered 0 or with a leading zero is left in the
    // text, and so fails the comparison with the expected outline.
    static const std::regex ref(R"(\[ref=e[1-9][0-9]*-[0-9a-f]{4}\])");
    return std::regex_replace(text, ref, "[ref]");
  }
  static HttpServer serverA, serverB;
};

HttpServer Frames::serverA{page};
HttpServer Frames::serverB{page};

// Expected outline of /main.html with the refs blanked, in document order. A frame's content is
// indented one step below its iframe line, and the nested frame's one step further.
const char* const kOutline =
    "- heading \"Shop\" [level=1]\n"
    "- iframe \"same\" [ref]\n"
    "  - button \"Press same\" [ref]\n"
    "  - textbox \"Field same\" [ref]\n"
    "  - checkbox \"Check same\" [ref]\n"
    "- iframe \"port\" [ref]\n"
    "  - button \"Press port\" [ref]\n"
    "  - textbox \"Field port\" [ref]\n"
    "  - checkbox \"Check port\" [ref]\n"
    "- iframe \"site\" [ref]\n"
    "  - button \"Press site\" [ref]\n"
    "  - textbox \"Field site\" [ref]\n"
    "  - checkbox \"Check site\" [ref]\n"
    "- iframe \"outer\" [ref]\n"
    "  - paragraph\n"
    "    - text \"Outer\"\n"
    "  - iframe \"inner\" [ref]\n"
    "    - button \"Press nested\" [ref]\n"
    "    - textbox \"Field nested\" [ref]\n"
    "    - checkbox \"Check nested\" [ref]\n";

TEST_F(Frames, OutlineShowsEveryFrame) {
  open("/main.html");
  // The cross-site frames run in a process of their own.
  RunResult tabs = run({"list-tabs"});
  ASSERT_EQ(tabs.status, 0);
  // The line break and indentation in the needle tie the type and the title to the same entry. The
  // frame's page has no title element, so its address is expected as the title.
  EXPECT_NE(tabs.out.find("\"type\": \"iframe\",\n    \"title\": \"http://localhost:" + std::to_string(portA.load())),
            std::string::npos)
      << tabs.out;
  std::string text = snapshot();
  EXPECT_EQ(withoutRefs(text), kOutline);
  // Each frame's refs carry its own document's token.
  static const std::regex token(R"(\[ref=e[0-9]+-([0-9a-f]{4})\])");
  // Six documents carry refs: the page, same, port, site, outer and inner. An iframe's own ref
  // belongs to the document that holds the iframe, so the line of "inner" has the token of outer.
  std::map<std::string, int> tokens;
  for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) tokens[(*it)[1]]++;
  EXPECT_EQ(tokens.size(), 6u) << text;

  // Frames count as ordinary levels: the page's iframes are level 1 and their content level 2, so
  // the nested form at level 3 is left out. The interactive filter drops the heading and the
  // paragraph.
  EXPECT_EQ(withoutRefs(snapshot({"--interactive", "--depth", "2"})),
            "- iframe \"same\" [ref]\n"
            "  - button \"Press same\" [ref]\n"
            "  - textbox \"Field same\" [ref]\n"
            "  - checkbox \"Check same\" [ref]\n"
            "- iframe \"port\" [ref]\n"
            "  - button \"Press port\" [ref]\n"
            "  - textbox \"Field port\" [ref]\n"
            "  - checkbox \"Check port\" [ref]\n"
            "- iframe \"site\" [ref]\n"
            "  - button \"Press site\" [ref]\n"
            "  - textbox \"Field site\" [ref]\n"
            "  - checkbox \"Check site\" [ref]\n"
            "- iframe \"outer\" [ref]\n"
            "  - iframe \"inner\" [ref]\n");
  // The limit counts the real refs, before they are blanked here: the first two lines take about
  // 45 characters and the 19 of the text line would pass 60. The subtree has seven lines, so 5 are
  // reported as left.
  EXPECT_EQ(withoutRefs(snapshot({"--selector", "#outer", "--max-chars", "60"})),
            "- iframe \"outer\" [ref]\n"
            "  - paragraph\n"
            "- … (5 lineas mas)\n");
  static const std::regex jsonRef(R"("ref":"e[0-9]+-[0-9a-f]{4}")");
  // Blanking just the ref values leaves the rest, the final newline included, to be compared
  // exactly.
  std::string json = std::regex_replace(snapshot({"--interactive", "--selector", "#outer", "--format", "json"}),
                                        jsonRef, "\"ref\":\"R\"");
  EXPECT_EQ(json,
            "{\"nodes\":[{\"role\":\"iframe\",\"name\":\"outer\",\"ref\":\"R\",\"children\":[{\"role\":\"iframe\","
            "\"name\":\"inner\",\"ref\":\"R\",\"children\":[{\"role\":\"button\",\"name\":\"Press nested\",\"ref\":"
            "\"R\"},{\"role\":\"textbox\",\"name\":\"Field nested\",\"ref\":\"R\"},{\"role\":\"checkbox\",\"name\":"
            "\"Check nested\",\"ref\":\"R\"}]}]}]}\n");
}

TEST_F(Frames, RefsActInTheirOwnFrames) {
  open("/main.html");
  // One snapshot serves all the actions below, so its refs must outlive both the process that
  // printed them and the changes made by earlier clicks.
  auto refs = refsByName(snapshot());
  for (std::string f : {"same", "port", "site", "nested"}) {
    SCOPED_TRACE(f);
    quiet({"click", "--ref", refs["Press " + f]});
    quiet({"fill", "--ref", refs["Field " + f], "--text", "in " + f});
    // Typing adds to the value that fill left, where a second fill would replace it: for "same"
    // the field ends as "in same!".
    quiet({"type", "--ref", refs["Field " + f], "--text", "!"});
    quiet({"check", "--ref", refs["Check " + f]});
  }
  // Each frame got its own, read in the frame itself; nothing else did.
  const std::map<std::string, std::string> frameOf{
      {"same", "#same"}, {"port", "#port"}, {"site", "#site"}, {"nested", "#outer >> #inner"}};
  for (const auto& [f, frame] : frameOf) {
    SCOPED_TRACE(f);
    // Reads the state by frame path instead of by ref, so a ref resolved to the wrong frame can't
    // confirm itself. A single "press" in `done` also shows that the click arrived once.
    RunResult r = run({"evaluate", "--frame", frame, "--js",
                       "[location.search, done.join(), document.getElementById('t').value, "
                       "document.getElementById('c').checked].join(' ')"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "?f=" + f + " press in " + f + "! true\n");
  }
  // The page itself declares no `done`; typeof yields "undefined" for it where a bare read would
  // throw.
  EXPECT_EQ(eval("typeof done"), "undefined");
  std::string after = withoutRefs(snapshot());
  EXPECT_NE(after.find("- button \"Pressed nested\" [ref]\n"), std::string::npos) << after;
}

TEST_F(Frames, EveryElementSubcommandTakesARefIntoAFrame) {
  open("/main.html");
  auto refs = refsByName(snapshot());
  const std::string button = refs["Press site"];
  ASSERT_FALSE(button.empty());
  quiet({"hover", "--ref", button});
  // Asked from another process than the one that hovered, so the pointer has to stay on the button
  // after that command ends.
  RunResult r = run({"evaluate", "--frame", "#site", "--js", "document.getElementById('b').matches(':hover')"});
  EXPECT_EQ(r.out, "true\n");
  quiet({"wait-element", "--ref", button});
  quiet({"scroll", "--ref", refs["Check nested"]});
  // The key goes to the field named by the ref, with no click or fill before it, so the press has
  // to focus the field inside its frame.
  quiet({"press", "--ref", refs["Field port"], "--key", "x"});
  r = run({"evaluate", "--frame", "#port", "--js", "document.getElementById('t').value"});
  EXPECT_EQ(r.out, "x\n");
  // The capture is the button's own box, wherever its frame is.
  TempDir dir;
  std::string png = dir.file("b.png");
  r = run({"screenshot", "--ref", button, "--out", png});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  // With the button at 0,0 of its frame, right and bottom equal its width and height. They are
  // rounded up because an image has whole pixels while the box may be fractional.
  r = run({"evaluate", "--frame", "#site", "--js",
           "Math.ceil(document.getElementById('b').getBoundingClientRect().right) + 'x' + "
           "Math.ceil(document.getElementById('b').getBoundingClientRect().bottom)"});
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 24 bytes reach just past the size in a PNG: an 8-byte signature, the 4-byte length and 4-byte
  // type of the IHDR chunk, then the width at 16 and the height at 20.
  unsigned char head[24] = {};
  EXPECT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
  std::fclose(f);
  // PNG integers are big-endian. The bytes are unsigned, so values above 127 aren't sign-extended
  // when shifted.
  auto be32 = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  // The button stands at the frame's top left corner.
  EXPECT_EQ(std::to_string(be32(16)) + "x" + std::to_string(be32(20)) + "\n", r.out);
}

TEST_F(Frames, FrameFlag) {
  open("/main.html");
  // evaluate, get-html and wait-js in a frame's own main world.
  RunResult r = run({"evaluate", "--frame", "#site", "--js", "location.host"});
  EXPECT_EQ(r.out, "localhost:" + std::to_string(portA.load()) + "\n");
  // The page was just opened, so the nested form's `done` is still empty and n is 0.
  r = run({"evaluate", "--frame", "#outer >> #inner", "--json", "--js", "({f: location.search, n: done.length})"});
  EXPECT_EQ(r.out, "{\"f\":\"?f=nested\",\"n\":0}\n");
  r = run({"get-html", "--frame", "iframe[title=port]"});
  EXPECT_EQ(r.status, 0);
  // The page's source writes id=b without quotes; the quoted form shows that the live document is
  // serialized. The missing h1 shows that it isn't the main page's.
  EXPECT_NE(r.out.find("<button id=\"b\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<h1>"), std::string::npos) << r.out;
  quiet({"wait-js", "--frame", "#port", "--js", "document.readyState === 'complete'", "--timeout", "2"});

  // Text is looked for in the main document only, unless a frame is named.
  fails({"click-text", "--text", "Press site", "--timeout", "0"},
        "brovik: click-text: cdp click text: no se encontro elemento con texto \"Press site\" (tag=\"\" "
        "exact=false)\n");
  fails({"wait-text", "--text", "Press port", "--timeout", "0"},
        "brovik: wait-text: cdp wait text: texto \"Press port\" no encontrado despues de 0s\n");
  // The selector printed is relative to the frame's document, so using it again takes the same
  // --frame, as the click on #b further down does.
  r = run({"find-by-text", "--frame", "#site", "--text", "Press site"});
  EXPECT_EQ(r.out, "#b\n");
  EXPECT_EQ(r.status, 0);
  quiet({"click-text", "--frame", "#site", "--text", "Press site"});
  quiet({"wait-text", "--frame", "#site", "--text", "Pressed site", "--timeout", "2"});
  quiet({"click", "--frame", "#outer >> #inner", "--selector", "#b"});
  quiet({"fill", "--frame", "#port", "--label", "Field port", "--text", "by label"});
  EXPECT_EQ(eval("1"), "1");
  // The spaces around ">>" are optional: this is the frame clicked above with the spaced path, and
  // it holds that one press.
  r = run({"evaluate", "--frame", "#outer>>#inner", "--js", "done.join()"});
  EXPECT_EQ(r.out, "press\n");
  r = run({"evaluate", "--frame", "#port", "--js", "document.getElementById('t').value"});
  EXPECT_EQ(r.out, "by label\n");
  // A batch line takes it too.
  RunResult b = batch("evaluate --frame #site --js done.length\nsnapshot --frame #site --interactive\n");
  EXPECT_EQ(b.err, "");
  // Both results follow each other with no separator. The 1 and the "Pressed site" come from the
  // click-text made earlier by a process of its own.
  EXPECT_EQ(withoutRefs(b.out),
            "1\n"
            "- button \"Pressed site\" [ref]\n"
            "- textbox \"Field site\" [ref]\n"
            "- checkbox \"Check site\" [ref]\n");

  // And an MCP tool call, as its frame argument.
  RunOptions mcp;
  // One JSON-RPC message per line, in the order the protocol asks for: initialize, the initialized
  // notification, then the tool call.
  mcp.input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"evaluate\",\"arguments\":"
      "{\"js\":\"location.search\",\"frame\":\"#outer >> #inner\"}}}\n";
  RunResult m = run({"mcp"}, mcp);
  // Searched for, not compared whole, because the reply to initialize is in the output too. The
  // text keeps the newline that evaluate prints.
  EXPECT_NE(m.out.find("{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
                       "\"?f=nested\\n\"}],\"isError\":false}}\n"),
            std::string::npos)
      << m.out << m.err;

  // What names no frame: one line, status 1; a path that does not parse, 2.
  fails({"evaluate", "--frame", "#nothing", "--js", "1"},
        "brovik: evaluate: marco \"#nothing\": ningun elemento coincide\n");
  fails({"click-text", "--frame", "h1", "--text", "x"},
        "brovik: click-text: cdp click text: marco \"h1\": no es un iframe (es <h1>)\n");
  // The first level matches, so the message names the level that failed, "#none", and not the
  // whole path.
  fails({"wait-text", "--frame", "#outer >> #none", "--text", "x"},
        "brovik: wait-text: cdp wait text: marco \"#none\": ningun elemento coincide\n");
  // The trailing ">>" leaves an empty second level. This is a usage error, so the message quotes
  // the flag without naming the subcommand.
  fails({"evaluate", "--frame", "#outer >> ", "--js", "1"},
        "brovik: --frame \"#outer >> \" no valido: cada nivel es un selector CSS (F >> G)\n", 2);
}

TEST_F(Frames, RefsGoStaleWhenTheirFrameReloads) {
  open("/main.html");
  auto refs = refsByName(snapshot());
  // The cross-site frame and the same-origin one load their documents
  // again; the page itself stays.
  ASSERT_EQ(eval("document.getElementById('site').src += ''; document.getElementById('same').src += ''; 1"), "1");
  // Polls just the same-origin frame: for a cross-site one, contentDocument is null to the page.
  // Looking for the button rules out an empty document that already counts as complete.
  ASSERT_EQ(run({"wait-js", "--js",
                 "document.getElementById('same').contentDocument.readyState === 'complete' && "
                 "document.getElementById('same').contentDocument.getElementById('b') !== null"})
                .status,
            0);
  std::string fresh = snapshot();
  for (std::string f : {"site", "same"}) {
    SCOPED_TRACE(f);
    std::string ref = refs["Press " + f];
    ASSERT_FALSE(ref.empty());
    // The reloaded button has the same name and place, yet needs a new ref, or an old ref could
    // act on an element its holder never saw.
    EXPECT_NE(refsByName(fresh)["Press " + f], ref);
    fails({"click", "--ref", ref},
          "brovik: click: cdp click: ref \"" + ref +
              "\" obsoleta: su documento ya no esta (navegacion, recarga o marco reemplazado)\n");
  }
  // The outline is back to its initial form, which also shows that the refused clicks pressed
  // nothing in the new documents.
  EXPECT_EQ(withoutRefs(snapshot()), kOutline);
  // The frames that stayed still take their refs.
  quiet({"click", "--ref", refs["Press port"]});
  EXPECT_NE(snapshot().find("Pressed port"), std::string::npos);
}

TEST_F(Frames, ACoveredFrameIsNotClicked) {
  open("/covered.html");
  auto refs = refsByName(snapshot());
  ASSERT_FALSE(refs["Press site"].empty());
  // Nothing inside the frame covers the button; the veil lies in the page around it, so a hit test
  // within the frame alone would let the click through. Timeout 0 reports the cover without
  // waiting for it to go.
  fails({"click", "--ref", refs["Press site"], "--timeout", "0"},
        "brovik: click: cdp click: elemento \"" + refs["Press site"] +
            "\" cubierto por <div id=\"shade\" class=\"veil\">\n");
  ASSERT_EQ(eval("document.getElementById('shade').remove(); 1"), "1");
  // The old ref still works, because removing the veil changed the page and not the frame's
  // document.
  quiet({"click", "--ref", refs["Press site"], "--timeout", "0"});
  EXPECT_NE(snapshot().find("Pressed site"), std::string::npos);
}

TEST_F(Frames, AFrameScrolledInAScrolledPageIsClickedWhereItIs) {
  open("/scrolled.html");
  auto refs = refsByName(snapshot());
  ASSERT_FALSE(refs["Press site"].empty());
  // The click point has to combine both scroll offsets with the frame's 7px border and 5px
  // padding, which put its content 12px in from the iframe's own corner.
  quiet({"click", "--ref", refs["Press site"]});
  EXPECT_NE(snapshot().find("Pressed site"), std::string::npos);
  // The frame starts below 1500px of content, so the page itself must have scrolled, besides the
  // frame's document with its 900px spacer.
  EXPECT_NE(eval("scrollY"), "0");
}

}  // namespace
}  // namespace brovik::e2e
