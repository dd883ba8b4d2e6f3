// The outline built from an accessibility tree: folding, refs, states,
// values, links, and the text and JSON forms.

#include "functions/page/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "functions/page/fake_browser.h"
#include "functions/page/ref.h"
#include "functions/support/json_parse.h"

namespace brovik {
namespace {

// A tree as Accessibility.getFullAXTree answers it, cut to what matters:
// a document holding ignored and unnamed containers, a heading, a form
// with a labelled field, a checkbox, a select with its popup, a button,
// a paragraph with text and a link, a focusable span and a slider.
constexpr std::string_view kTree = R"([
 {"nodeId":"1","ignored":false,"role":{"value":"RootWebArea"},"name":{"value":"Entrar"},"backendDOMNodeId":2,
  "properties":[{"name":"focusable","value":{"value":true}},{"name":"url","value":{"value":"http://127.0.0.1:8765/form.html"}}],
  "childIds":["2"]},
 {"nodeId":"2","ignored":true,"role":{"value":"none"},"childIds":["3"],"backendDOMNodeId":8},
 {"nodeId":"3","ignored":false,"role":{"value":"generic"},"name":{"value":""},"childIds":["4","6","20"],"backendDOMNodeId":11},
 {"nodeId":"4","ignored":false,"role":{"value":"heading"},"name":{"value":"Sign in"},"backendDOMNodeId":14,
  "properties":[{"name":"level","value":{"value":1}}],"childIds":["5"]},
 {"nodeId":"5","ignored":false,"role":{"value":"StaticText"},"name":{"value":"Sign in"},"backendDOMNodeId":38,"childIds":["99"]},
 {"nodeId":"99","ignored":false,"role":{"value":"InlineTextBox"},"name":{"value":"Sign in"}},
 {"nodeId":"6","ignored":false,"role":{"value":"form"},"name":{"value":""},"backendDOMNodeId":3,"childIds":["7","10","11","14","16"]},
 {"nodeId":"7","ignored":false,"role":{"value":"LabelText"},"name":{"value":""},"backendDOMNodeId":15,"childIds":["8","9"]},
 {"nodeId":"8","ignored":false,"role":{"value":"StaticText"},"name":{"value":"Email "},"backendDOMNodeId":39},
 {"nodeId":"9","ignored":false,"role":{"value":"textbox"},"name":{"value":"Email"},"backendDOMNodeId":4,
  "value":{"type":"string","value":"ana@example.com"},
  "properties":[{"name":"focusable","value":{"value":true}},{"name":"required","value":{"value":true}},{"name":"focused","value":{"value":true}}],
  "childIds":["91"]},
 {"nodeId":"91","ignored":false,"role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":16,"childIds":["92"]},
 {"nodeId":"92","ignored":false,"role":{"value":"StaticText"},"name":{"value":"ana@example.com"},"backendDOMNodeId":40},
 {"nodeId":"10","ignored":false,"role":{"value":"checkbox"},"name":{"value":"Remember \"me\""},"backendDOMNodeId":6,
  "properties":[{"name":"focusable","value":{"value":true}},{"name":"checked","value":{"value":"true"}}]},
 {"nodeId":"11","ignored":false,"role":{"value":"combobox"},"name":{"value":""},"backendDOMNodeId":5,
  "value":{"type":"string","value":"Pro"},
  "properties":[{"name":"focusable","value":{"value":true}},{"name":"expanded","value":{"value":false}}],"childIds":["12"]},
 {"nodeId":"12","ignored":false,"role":{"value":"MenuListPopup"},"name":{"value":""},"backendDOMNodeId":20,"childIds":["13","13b"]},
 {"nodeId":"13","ignored":false,"role":{"value":"option"},"name":{"value":"Basic"},"backendDOMNodeId":24,
  "properties":[{"name":"focusable","value":{"value":true}},{"name":"selected","value":{"value":false}}]},
 {"nodeId":"13b","ignored":false,"role":{"value":"option"},"name":{"value":"Pro"},"backendDOMNodeId":27,
  "properties":[{"name":"selected","value":{"value":true}}]},
 {"nodeId":"14","ignored":false,"role":{"value":"button"},"name":{"value":"Go"},"backendDOMNodeId":31,
  "properties":[{"name":"disabled","value":{"value":true}},{"name":"pressed","value":{"value":"mixed"}}],"childIds":["15"]},
 {"nodeId":"15","ignored":false,"role":{"value":"StaticText"},"name":{"value":"  Go\n"},"backendDOMNodeId":42},
 {"nodeId":"16","ignored":false,"role":{"value":"slider"},"name":{"value":"Vol"},"backendDOMNodeId":50,
  "value":{"type":"number","value":0.5}},
 {"nodeId":"20","ignored":false,"role":{"value":"paragraph"},"name":{"value":""},"backendDOMNodeId":32,"childIds":["21","22","24","25","26"]},
 {"nodeId":"21","ignored":false,"role":{"value":"StaticText"},"name":{"value":"New here? "},"backendDOMNodeId":43},
 {"nodeId":"22","ignored":false,"role":{"value":"link"},"name":{"value":"Forgot password?"},"backendDOMNodeId":33,
  "properties":[{"name":"focusable","value":{"value":true}},{"name":"url","value":{"value":"http://127.0.0.1:8765/reset?a=1"}}],
  "childIds":["23"]},
 {"nodeId":"23","ignored":false,"role":{"value":"StaticText"},"name":{"value":"Forgot password?"},"backendDOMNodeId":44},
 {"nodeId":"24","ignored":false,"role":{"value":"link"},"name":{"value":"Out"},"backendDOMNodeId":45,
  "properties":[{"name":"url","value":{"value":"http://127.0.0.1:87650/x"}}]},
 {"nodeId":"25","ignored":false,"role":{"value":"LineBreak"},"name":{"value":"\n"},"backendDOMNodeId":46},
 {"nodeId":"26","ignored":false,"role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":36,
  "properties":[{"name":"focusable","value":{"value":true}}],"childIds":["27","28"]},
 {"nodeId":"27","ignored":false,"role":{"value":"StaticText"},"name":{"value":"Custom "},"backendDOMNodeId":47},
 {"nodeId":"28","ignored":false,"role":{"value":"StaticText"},"name":{"value":" "},"backendDOMNodeId":48}
])";

// Stands for the loader id of the outlined document. The builds from kTree and kApp are given this
// same id, and tok() derives its token from it, so the expected refs agree with the built ones
// only while both sides use this one constant.
constexpr std::string_view kLoader = "6526237D380654F39719FE60D8DE9DF5";

// Parses kTree anew for each call and builds its outline without DOM facts, so no node counts as
// sealed and refs come from role and focus alone. The checks are EXPECT rather than ASSERT because
// an ASSERT can only return from a void function; a failed build yields an empty outline, which
// the caller's comparison then reports as well.
std::vector<OutlineNode> outline(OutlineOpts opts = {}) {
  auto doc = parseJson(kTree);
  EXPECT_TRUE(doc) << doc.error().message();
  auto out = buildOutline(doc->root, kLoader, opts);
  EXPECT_TRUE(out) << out.error().message();
  return out ? *out : std::vector<OutlineNode>{};
}

// The refs' token, as the lines carry it.
std::string tok() { return formatRef(Ref{1, docToken(kLoader)}).substr(3); }

// Pins the whole text form of kTree, so a change to any folding, ref, state or value rule shows up
// here as a changed line. A ref's number is the node's backendDOMNodeId, not its nodeId: the
// textbox is nodeId 9 and prints as e4.
TEST(Outline, FoldsStatesValuesLinksAndRefs) {
  std::string t = tok();
  // Several lines hold an edge case. The button's own text, "  Go\n", goes because it equals the
  // name "Go" once white space is trimmed. The options have no ref although Basic is focusable.
  // The slider and the link "Out" get theirs by role, having no focusable property. That link's
  // port, 87650, merely begins with the document's 8765, so its address stays whole: comparing
  // bare string prefixes would shorten it wrongly. The focusable generic holds "Custom " and " ",
  // which join into one text that takes over ref e36.
  EXPECT_EQ(outlineText(outline(), 0, 0),
            "- heading \"Sign in\" [level=1]\n"
            "- form\n"
            "  - text \"Email \"\n"
            "  - textbox \"Email\" [ref=e4-" + t + "] [focused] [required] value=\"ana@example.com\"\n"
            "  - checkbox \"Remember \\\"me\\\"\" [ref=e6-" + t + "] [checked]\n"
            "  - combobox [ref=e5-" + t + "] value=\"Pro\"\n"
            "    - option \"Basic\"\n"
            "    - option \"Pro\" [selected]\n"
            "  - button \"Go\" [ref=e31-" + t + "] [disabled] [pressed=mixed]\n"
            "  - slider \"Vol\" [ref=e50-" + t + "] value=0.5\n"
            "- paragraph\n"
            "  - text \"New here? \"\n"
            "  - link \"Forgot password?\" [ref=e33-" + t + "] url=/reset?a=1\n"
            "  - link \"Out\" [ref=e45-" + t + "] url=http://127.0.0.1:87650/x\n"
            "  - text \"Custom\" [ref=e36-" + t + "]\n");
}

// Covers the three ways to narrow an outline: by what can be acted on, by depth when printing, and
// by subtree when building. Depth is an argument of the printed form and leaves the built lines as
// they are, while the other two decide which lines exist.
TEST(Outline, InteractiveDepthAndSubtree) {
  std::string t = tok();
  // With the form and the paragraph folded, their children move up to level 0, which is why no
  // line is indented. The options go too, since they carry no ref of their own.
  EXPECT_EQ(outlineText(outline({.interactive = true}), 0, 0),
            "- textbox \"Email\" [ref=e4-" + t + "] [focused] [required] value=\"ana@example.com\"\n"
            "- checkbox \"Remember \\\"me\\\"\" [ref=e6-" + t + "] [checked]\n"
            "- combobox [ref=e5-" + t + "] value=\"Pro\"\n"
            "- button \"Go\" [ref=e31-" + t + "] [disabled] [pressed=mixed]\n"
            "- slider \"Vol\" [ref=e50-" + t + "] value=0.5\n"
            "- link \"Forgot password?\" [ref=e33-" + t + "] url=/reset?a=1\n"
            "- link \"Out\" [ref=e45-" + t + "] url=http://127.0.0.1:87650/x\n"
            "- text \"Custom\" [ref=e36-" + t + "]\n");
  // Depth 1 keeps the lines of level 0 alone, and unlike maxChars it adds no closing line to count
  // what was left out.
  EXPECT_EQ(outlineText(outline(), 1, 0), "- heading \"Sign in\" [level=1]\n- form\n- paragraph\n");
  // The subtree of the paragraph (backendNodeId 32), and of a node the
  // tree does not hold.
  EXPECT_EQ(outlineText(outline({.root = 32}), 2, 0),
            "- paragraph\n"
            "  - text \"New here? \"\n"
            "  - link \"Forgot password?\" [ref=e33-" + t + "] url=/reset?a=1\n"
            "  - link \"Out\" [ref=e45-" + t + "] url=http://127.0.0.1:87650/x\n"
            "  - text \"Custom\" [ref=e36-" + t + "]\n");
  // Built by hand rather than through outline(), whose own EXPECT would fail the test on the error
  // wanted here. The parsed document stays in a variable because buildOutline takes its root by
  // reference.
  auto doc = parseJson(kTree);
  auto missing = buildOutline(doc->root, kLoader, {.root = 77});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "el elemento no esta en el arbol de accesibilidad");
  EXPECT_EQ(outlineText({}, 0, 0), "\n");
}

// Whole lines while the text stays within the limit, counted in
// characters, then one line for the rest.
TEST(Outline, MaxCharsCutsAtWholeLines) {
  // Accented letters take two bytes each in UTF-8, so a limit counted in bytes would give other
  // results below. The three lines add up to 12 + 11 + 11 = 34 characters, newlines included, and
  // the limits tried sit on or just under those sums.
  std::vector<OutlineNode> nodes{{.role = "text", .name = "\u00e1\u00e1"}, {.role = "text", .name = "b"},
                                 {.role = "text", .name = "c"}};
  // "- text \"áá\"\n" is 12 characters (14 bytes); the next two are 11.
  EXPECT_EQ(outlineText(nodes, 0, 12), "- text \"\u00e1\u00e1\"\n- \u2026 (2 lineas mas)\n");
  // One character short of the first line, so no node is printed. The counting line still comes
  // out, although it is longer than what is left: it does not count against maxChars.
  EXPECT_EQ(outlineText(nodes, 0, 11), "- \u2026 (3 lineas mas)\n");
  // Two lines take 12 + 11 = 23 characters and the third would make 34, one over the limit. A
  // single line left out is announced in the singular, "1 linea mas".
  EXPECT_EQ(outlineText(nodes, 0, 33), "- text \"\u00e1\u00e1\"\n- text \"b\"\n- \u2026 (1 linea mas)\n");
  // The limit is inclusive: a text of exactly 34 characters is whole and gets no counting line.
  EXPECT_EQ(outlineText(nodes, 0, 34), "- text \"\u00e1\u00e1\"\n- text \"b\"\n- text \"c\"\n");
}

// Compares the entire JSON document, so the order of the keys, the escaping and the absence of
// empty fields are all part of what is pinned.
TEST(Outline, Json) {
  std::string t = tok();
  // Root 3 is a backendNodeId and so names the form; the node whose nodeId is "3" is the generic
  // container around it. The subtree's root starts again at level 0.
  auto nodes = outline({.root = 3});
  // Depth 2 keeps the form and its children. The options sit at level 2 and are cut, so the
  // combobox is written without a children key rather than with an empty list. The slider's value
  // is a bare number, 0.5, while the values of the textbox and the combobox are strings in quotes.
  EXPECT_EQ(outlineJson(nodes, 2),
            "{\"nodes\":[{\"role\":\"form\",\"children\":["
            "{\"role\":\"text\",\"name\":\"Email \"},"
            "{\"role\":\"textbox\",\"name\":\"Email\",\"ref\":\"e4-" + t +
                "\",\"states\":[\"focused\",\"required\"],\"value\":\"ana@example.com\"},"
            "{\"role\":\"checkbox\",\"name\":\"Remember \\\"me\\\"\",\"ref\":\"e6-" + t + "\",\"states\":[\"checked\"]},"
            "{\"role\":\"combobox\",\"ref\":\"e5-" + t + "\",\"value\":\"Pro\"},"
            "{\"role\":\"button\",\"name\":\"Go\",\"ref\":\"e31-" + t + "\",\"states\":[\"disabled\",\"pressed=mixed\"]},"
            "{\"role\":\"slider\",\"name\":\"Vol\",\"ref\":\"e50-" + t + "\",\"value\":0.5}]}]}\n");
}

// A chain of nested nodes as the browser sends it: the document, then
// `depth` nodes of `role` and `name`, each inside the one before, and a
// button at the bottom.
std::string chain(int depth, std::string_view role, std::string_view name) {
  // The document is node 1 and names "2" as its child before that node is written. Each
  // backendDOMNodeId equals its nodeId, which lets a test work out the button's ref from the depth
  // alone. This piece does not go through fmt::format, so its braces are single; those in the
  // formatted pieces are doubled to come out as one.
  std::string t = R"([{"nodeId":"1","role":{"value":"RootWebArea"},"name":{"value":""},"backendDOMNodeId":1,"childIds":["2"]})";
  // Writes nodes 2 to depth + 1, each naming the next as its only child. With depth 3 these are
  // nodes 2, 3 and 4, and node 4 points at 5, the button added below. With depth 0 the loop does
  // not run and the document's child "2" is the button itself.
  for (int i = 2; i < depth + 2; i++) {
    t += fmt::format(R"(,{{"nodeId":"{}","role":{{"value":"{}"}},"name":{{"value":"{}"}},"backendDOMNodeId":{},"childIds":["{}"]}})",
                     i, role, name, i, i + 1);
  }
  // The button's id, depth + 2, has to match the child named by the last node of the loop, or the
  // chain would break before its end. The closing bracket ends the array opened with the document.
  t += fmt::format(R"(,{{"nodeId":"{}","role":{{"value":"button"}},"name":{{"value":"Deep"}},"backendDOMNodeId":{}}}])",
                   depth + 2, depth + 2);
  return t;
}

// However deep the page nests, the walk reaches the bottom (on the
// call's own stack, which a recursive walk would overflow here), and
// nothing deeper than the printed forms allow is left out unsaid.
TEST(Outline, DeepTreesAreWalkedWholeAndCutAloud) {
  // Two chains are needed: the first has far more nesting than the printed limit but folds to a
  // single line, while the second keeps all its levels and so runs into kMaxOutlineLevels.
  std::string t = tok();
  // 50,000 unnamed containers fold away: the button is the whole outline.
  auto folded = parseJson(chain(50000, "generic", ""));
  ASSERT_TRUE(folded);
  // Folding has to carry the button up through every container, so it ends at level 0. Its ref is
  // 50000 + 2, by the numbering in chain().
  auto deep = buildOutline(folded->root, kLoader, {.interactive = true});
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_EQ(outlineText(*deep, 0, 0), "- button \"Deep\" [ref=e50002-" + t + "]\n");

  // 3,005 named groups keep their levels; the text and JSON forms stop
  // at 3,000 and say how many lines they left out.
  auto named = parseJson(chain(3005, "group", "g"));
  // The size is checked with ASSERT further down because back() on an empty vector would be
  // undefined behaviour.
  ASSERT_TRUE(named);
  auto nested = buildOutline(named->root, kLoader, {});
  ASSERT_TRUE(nested) << nested.error().message();
  // 3,005 groups and the button make 3,006 lines; the document's own node gives none. The groups
  // take levels 0 to 3004 and the button level 3005, so building cuts nothing and the limit
  // belongs to the printed forms.
  ASSERT_EQ(nested->size(), 3006u);
  EXPECT_EQ(nested->back().level, 3005);
  std::string text = outlineText(*nested, 0, 0);
  // Levels 0 to 2999 give 3,000 printed lines, and the announcement is one more. What it counts is
  // the five groups at levels 3000 to 3004 and the button: 6 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3001);
  EXPECT_TRUE(text.starts_with("- group \"g\"\n  - group \"g\"\n"));
  // The last group printed is at level 2999, indented by 5,998 spaces. The announcement stands one
  // level deeper, at 6,000, where the first line left out would have been.
  EXPECT_TRUE(text.ends_with(std::string(2 * 2999, ' ') + "- group \"g\"\n" + std::string(2 * 3000, ' ') +
                             "- \u2026 (6 lineas mas, a mas de 3000 niveles)\n"));
  std::string json = outlineJson(*nested, 0);
  // The omitted object takes the place of the children of the deepest group written, so a reader
  // of the JSON finds the gap where the lines are missing.
  EXPECT_NE(json.find("{\"role\":\"group\",\"name\":\"g\",\"children\":[{\"omitted\":6}]}]}"), std::string::npos);
  // One opening brace for each of the 3,000 groups, one for the outer document and one for the
  // omitted object. Counting characters works because no name in this tree holds a brace or a
  // bracket.
  EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 3000 + 1 + 1);
  // Equal counts show that each list opened on the way down is closed again, including those still
  // open when the cut is made at the deepest level.
  EXPECT_EQ(std::count(json.begin(), json.end(), '['), std::count(json.begin(), json.end(), ']'));
  // --depth and --interactive leave nothing to announce.
  EXPECT_EQ(outlineText(*nested, 2, 0), "- group \"g\"\n  - group \"g\"\n");
  // The same tree that had to be cut above: the groups get no ref and fold away, so the button
  // rises from level 3005 to 0 and there is nothing past the limit. Its ref is 3005 + 2.
  auto onlyButton = buildOutline(named->root, kLoader, {.interactive = true});
  EXPECT_EQ(outlineText(*onlyButton, 0, 0), "- button \"Deep\" [ref=e3007-" + t + "]\n");
  // Cuts of the limit and of --max-chars together: the limit's line is
  // one more line to count.
  std::vector<OutlineNode> lines{{.role = "text", .name = "a", .level = 2999},
                                 {.role = "text", .name = "b", .level = 3000},
                                 {.role = "text", .name = "c", .level = 3001},
                                 {.role = "text", .name = "d", .level = 0},
                                 {.role = "text", .name = "e", .level = 3000}};
  // Lines b and c form one run past the limit and share one announcement. Line d, back at level 0,
  // ends that run, so e starts a second one with its own count. The announcement stays at level
  // 3000 even though c is at 3001.
  EXPECT_EQ(outlineText(lines, 0, 0), std::string(5998, ' ') + "- text \"a\"\n" + std::string(6000, ' ') +
                                          "- \u2026 (2 lineas mas, a mas de 3000 niveles)\n- text \"d\"\n" +
                                          std::string(6000, ' ') + "- \u2026 (1 linea mas, a mas de 3000 niveles)\n");
  // The first line takes 5,998 + 11 = 6,009 characters, which fits in 6,010, and nothing after it
  // does. The count is 3 for four nodes left out: the announcement for b and c, the line d, and
  // the announcement for e.
  EXPECT_EQ(outlineText(lines, 0, 6010), std::string(5998, ' ') + "- text \"a\"\n- \u2026 (3 lineas mas)\n");
}

// A tree that loops (no browser sends one) is walked once through.
TEST(Outline, ATreeThatLoopsEnds) {
  // Node 2 names both its parent and itself as children, which covers a loop through an ancestor
  // and a loop of one node.
  auto doc = parseJson(std::string_view(R"([{"nodeId":"1","role":{"value":"group"},"name":{"value":"a"},"childIds":["2"]},
    {"nodeId":"2","role":{"value":"group"},"name":{"value":"b"},"childIds":["1","2"]}])"));
  ASSERT_TRUE(doc);
  auto out = buildOutline(doc->root, kLoader, {});
  ASSERT_TRUE(out);
  // Each node gives one line, at the place where the walk first meets it; the repeated child ids
  // add nothing.
  EXPECT_EQ(outlineText(*out, 0, 0), "- group \"a\"\n  - group \"b\"\n");
}

// A DOMSnapshot.captureSnapshot answer, cut to what matters: the
// document, html, body, a div with a pointer cursor and a span inside
// it (that inherits it), a host with a closed shadow root holding a
// button and a span, and an input with placeholder, title and value.
constexpr std::string_view kCaptured = R"({"documents":[{"nodes":{
  "parentIndex":[-1,0,1,2,3,2,5,6,2],
  "nodeType":[9,1,1,1,1,1,1,1,1],
  "nodeName":[0,1,2,3,4,3,17,4,16],
  "backendNodeId":[1,2,3,4,5,6,7,8,9],
  "attributes":[[],[],[],[],[],[],[],[],[10,11,12,13,14,15]],
  "shadowRootType":{"index":[6],"value":[5]}},
  "layout":{"nodeIndex":[0,1,2,3,4,5,6,7,8],
            "styles":[[7,8],[7,8],[7,8],[6,8],[6,9],[7,8],[7,8],[7,9],[7,9]]}}],
  "strings":["#document","HTML","BODY","DIV","SPAN","closed","pointer","auto","block","inline",
             "placeholder","Name","title","Tip","value","x","INPUT","BUTTON"]})";

// Checks how the capture's parallel arrays are joined. Position i in parentIndex, backendNodeId
// and attributes is one node, and here its backendNodeId is i + 1. Names, styles and attributes
// are indexes into the shared strings, so styles [6,8] read as a pointer cursor and a block
// display.
TEST(Outline, PageFactsFromTheDom) {
  auto captured = parseJson(kCaptured);
  // Only two of these could make a node clickable by type and place, the double click on 9 being
  // the one that does. The click on 3 is on the body, the mouseup on 1 is on the document, the
  // keydown on 6 is no pointer event, and 99 names a node the capture does not hold.
  auto listeners = parseJson(std::string_view(R"({"listeners":[{"type":"click","backendNodeId":3},{"type":"dblclick","backendNodeId":9},
    {"type":"keydown","backendNodeId":6},{"type":"mousedown","backendNodeId":99},{"type":"mouseup","backendNodeId":1}]})"));
  ASSERT_TRUE(captured && listeners);
  PageFacts f = pageFacts(captured->root, &listeners->root);
  EXPECT_TRUE(f.known);
  // Nine nodes were captured and nine have facts. The listener on node 99 adds no entry, which
  // matters because being in the map is what tells a reachable node from a sealed one.
  ASSERT_EQ(f.nodes.size(), 9u);
  // One row for each node examined, with the three flags wanted. The id is printed with a failure,
  // since the loop makes all rows fail on the same source lines.
  struct Case {
    int64_t id;
    bool clickable, sealed, inlineBox;
  } cases[] = {
      {1, false, false, false},  // the document's and the body's listeners are the page's
      {3, false, false, false},
      {4, true, false, false},   // its own pointer cursor
      {5, false, false, true},   // its parent's
      {6, false, false, false},  // a key listener is not a pointer's
      {7, false, true, false},   // in the closed shadow root
      {8, false, true, true},    // and below it
      {9, true, false, true},    // a double click listener
  };
  for (const auto& c : cases) {
    // Uses at() rather than the index operator, which would insert default facts for a missing
    // node and let a row of three false flags pass.
    const NodeFacts& n = f.nodes.at(c.id);
    EXPECT_EQ(n.clickable, c.clickable) << c.id;
    EXPECT_EQ(n.sealed, c.sealed) << c.id;
    EXPECT_EQ(n.inlineBox, c.inlineBox) << c.id;
  }
  // Attributes are listed as name and value in turn: 10 to 15 read as placeholder, Name, title,
  // Tip, value, x.
  EXPECT_EQ(f.nodes.at(9).placeholder, "Name");
  EXPECT_EQ(f.nodes.at(9).title, "Tip");
  EXPECT_EQ(f.nodes.at(9).value, "x");
  // An answer without documents leaves known false. Were it true with an empty map, each node of
  // the tree would count as sealed and the outline would have no refs at all.
  EXPECT_FALSE(pageFacts(JsonValue::object(), nullptr).known);
}

// A todo list, a counter of mixed inline text, two blocks of text, what
// no script reaches, and controls without a name.
constexpr std::string_view kApp = R"([
 {"nodeId":"1","role":{"value":"RootWebArea"},"name":{"value":""},"backendDOMNodeId":1,"childIds":["2"]},
 {"nodeId":"2","role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":20,"childIds":["3","9","15","19","20","21","22","23","26"]},
 {"nodeId":"3","role":{"value":"list"},"name":{"value":""},"backendDOMNodeId":30,"childIds":["4"]},
 {"nodeId":"4","role":{"value":"listitem"},"name":{"value":""},"backendDOMNodeId":40,"childIds":["4m","5","6","8"]},
 {"nodeId":"4m","role":{"value":"ListMarker"},"name":{"value":"\u2022 "},"backendDOMNodeId":41},
 {"nodeId":"5","role":{"value":"checkbox"},"name":{"value":""},"backendDOMNodeId":50,"properties":[{"name":"focusable","value":{"value":true}}]},
 {"nodeId":"6","role":{"value":"LabelText"},"name":{"value":""},"backendDOMNodeId":60,"childIds":["7"]},
 {"nodeId":"7","role":{"value":"StaticText"},"name":{"value":"Buy  milk"},"backendDOMNodeId":70},
 {"nodeId":"8","role":{"value":"button"},"name":{"value":""},"backendDOMNodeId":80,"properties":[{"name":"focusable","value":{"value":true}}]},
 {"nodeId":"9","role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":90,"childIds":["10","12","13","14"]},
 {"nodeId":"10","role":{"value":"strong"},"name":{"value":""},"backendDOMNodeId":100,"childIds":["11"]},
 {"nodeId":"11","role":{"value":"StaticText"},"name":{"value":"2"},"backendDOMNodeId":110},
 {"nodeId":"12","role":{"value":"StaticText"},"name":{"value":" "},"backendDOMNodeId":120},
 {"nodeId":"13","role":{"value":"StaticText"},"name":{"value":"items"},"backendDOMNodeId":130},
 {"nodeId":"14","role":{"value":"StaticText"},"name":{"value":" left"},"backendDOMNodeId":140},
 {"nodeId":"15","role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":150,"childIds":["16","17"]},
 {"nodeId":"16","role":{"value":"StaticText"},"name":{"value":"Title"},"backendDOMNodeId":160},
 {"nodeId":"17","role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":170,"childIds":["18"]},
 {"nodeId":"18","role":{"value":"StaticText"},"name":{"value":"Subtitle"},"backendDOMNodeId":180},
 {"nodeId":"19","role":{"value":"button"},"name":{"value":"Inside"},"backendDOMNodeId":190,"properties":[{"name":"focusable","value":{"value":true}}]},
 {"nodeId":"20","role":{"value":"spinbutton"},"name":{"value":"Month"},"backendDOMNodeId":200,"properties":[{"name":"focusable","value":{"value":true}}]},
 {"nodeId":"21","role":{"value":"textbox"},"name":{"value":""},"backendDOMNodeId":210,"properties":[{"name":"focusable","value":{"value":true}}]},
 {"nodeId":"22","role":{"value":"checkbox"},"name":{"value":""},"backendDOMNodeId":220,"properties":[{"name":"focusable","value":{"value":true}}]},
 {"nodeId":"23","role":{"value":"generic"},"name":{"value":""},"backendDOMNodeId":230,"childIds":["24","25"]},
 {"nodeId":"24","role":{"value":"image"},"name":{"value":"bin"},"backendDOMNodeId":240},
 {"nodeId":"25","role":{"value":"StaticText"},"name":{"value":"Empty"},"backendDOMNodeId":250},
 {"nodeId":"26","role":{"value":"LayoutTable"},"name":{"value":""},"backendDOMNodeId":260,"childIds":["27"]},
 {"nodeId":"27","role":{"value":"LayoutTableRow"},"name":{"value":""},"backendDOMNodeId":270,"childIds":["28","30"]},
 {"nodeId":"28","role":{"value":"LayoutTableCell"},"name":{"value":"Ana"},"backendDOMNodeId":280,"childIds":["29"]},
 {"nodeId":"29","role":{"value":"StaticText"},"name":{"value":"Ana"},"backendDOMNodeId":290},
 {"nodeId":"30","role":{"value":"LayoutTableCell"},"name":{"value":""},"backendDOMNodeId":300,"childIds":["31"]},
 {"nodeId":"31","role":{"value":"checkbox"},"name":{"value":""},"backendDOMNodeId":310,"properties":[{"name":"focusable","value":{"value":true}}]}
])";

// Facts for kApp, written by hand instead of read from a capture. Since known is true, a node left
// out of the map is sealed, so a control added to kApp needs its backendDOMNodeId here before it
// can get a ref.
PageFacts appFacts() {
  PageFacts f{.known = true};
  // These nodes have nothing special but must be present. Without 50, for instance, the first
  // checkbox would lose its ref.
  for (int64_t id : {1, 20, 30, 40, 50, 70, 80, 110, 120, 130, 140, 160, 180, 210, 220, 240, 250, 260, 270, 280, 290,
                     300, 310}) {
    f.nodes[id] = {};
  }
  f.nodes[60] = {.clickable = true};  // a double click listener
  // Nodes 90 and 100 are inline, so the "2" inside the strong element reads on with the texts
  // after it: "2", " ", "items" and " left" become "2 items left". Nodes 150 and 170 are entered
  // without the flag, which keeps "Title" and "Subtitle" on lines of their own.
  f.nodes[90] = {.inlineBox = true};
  f.nodes[100] = {.inlineBox = true};
  f.nodes[150] = {};
  f.nodes[170] = {};
  // The tree calls this button focusable, which would normally earn it a ref; being sealed
  // overrides that, and its line stays without one.
  f.nodes[190] = {.sealed = true};
  f.nodes[210] = {.title = "Search"};
  f.nodes[220] = {.value = "express"};
  f.nodes[230] = {.clickable = true};  // a pointer cursor
  return f;  // 200 (a date field's part) is not in the DOM scripts see
}

// Builds kApp in three ways, whole, interactive and without facts, so that what the DOM adds can
// be told apart from what the tree gives alone.
TEST(Outline, RefsForWhatAnswersAPointerTextRunsAndWhatTellsControlsApart) {
  std::string t = tok();
  auto doc = parseJson(kApp);
  ASSERT_TRUE(doc);
  PageFacts facts = appFacts();
  // The facts are passed by pointer and live until the end of the test. Each unnamed control shows
  // a different way of being told apart: a title for 210, a value attribute for 220, the list
  // item's text for 50 and 80, the row's text for 310. The checkbox 50 comes before its text, so
  // the context has to be taken from the whole item, not from what was walked so far. The marker
  // is not part of it, and the two spaces in "Buy  milk" become one.
  auto full = buildOutline(doc->root, kLoader, {}, &facts);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(outlineText(*full, 0, 0),
            "- list\n"
            "  - listitem\n"
            "    - checkbox [ref=e50-" + t + "] in-listitem=\"Buy milk\"\n"
            "    - text \"Buy milk\" [ref=e60-" + t + "]\n"
            "    - button [ref=e80-" + t + "] in-listitem=\"Buy milk\"\n"
            "- text \"2 items left\"\n"
            "- text \"Title\"\n"
            "- text \"Subtitle\"\n"
            "- button \"Inside\"\n"
            "- spinbutton \"Month\"\n"
            "- textbox [ref=e210-" + t + "] title=\"Search\"\n"
            "- checkbox [ref=e220-" + t + "] value=\"express\"\n"
            "- generic [ref=e230-" + t + "]\n"
            "  - image \"bin\"\n"
            "  - text \"Empty\"\n"
            "- layouttable\n"
            "  - layouttablerow\n"
            "    - layouttablecell \"Ana\"\n"
            "    - layouttablecell\n"
            "      - checkbox [ref=e310-" + t + "] in-row=\"Ana\"\n");
  // The context survives although the lines it comes from do not: the cell "Ana" is folded away,
  // yet the checkbox beside it still says in-row. Generic 230 keeps its role because it holds an
  // image as well as a text, so it is not printed as that text.
  auto interactive = buildOutline(doc->root, kLoader, {.interactive = true}, &facts);
  ASSERT_TRUE(interactive);
  EXPECT_EQ(outlineText(*interactive, 0, 0),
            "- checkbox [ref=e50-" + t + "] in-listitem=\"Buy milk\"\n"
            "- text \"Buy milk\" [ref=e60-" + t + "]\n"
            "- button [ref=e80-" + t + "] in-listitem=\"Buy milk\"\n"
            "- textbox [ref=e210-" + t + "] title=\"Search\"\n"
            "- checkbox [ref=e220-" + t + "] value=\"express\"\n"
            "- generic [ref=e230-" + t + "]\n"
            "- checkbox [ref=e310-" + t + "] in-row=\"Ana\"\n");
  // Copies just the first line into an outline of its own, to see that the context becomes an
  // object with its role and text, where the text form writes in-listitem.
  EXPECT_EQ(outlineJson(std::vector<OutlineNode>(interactive->begin(), interactive->begin() + 1), 0),
            "{\"nodes\":[{\"role\":\"checkbox\",\"ref\":\"e50-" + t +
                "\",\"context\":{\"role\":\"listitem\",\"text\":\"Buy milk\"}}]}\n");
  // Without the DOM's facts: no ref but by role and focus, and the
  // inline run of the counter still reads as one.
  auto bare = buildOutline(doc->root, kLoader, {});
  ASSERT_TRUE(bare);
  std::string text = outlineText(*bare, 0, 0);
  // The newlines around each needle pin the whole line. Here the one straight after the closing
  // quote shows that the label has no ref, since only its double click listener had earned it one.
  EXPECT_NE(text.find("\n    - text \"Buy milk\"\n"), std::string::npos) << text;
  // No layout is known here, so the strong element has to count as inline by its role for the run
  // to stay in one piece.
  EXPECT_NE(text.find("\n- text \"2 items left\"\n"), std::string::npos) << text;
  // With the facts, node 200 was missing from the map and so sealed; without them it counts as
  // reachable and gets its ref.
  EXPECT_NE(text.find("\n- spinbutton \"Month\" [ref=e200-" + t + "]\n"), std::string::npos) << text;
}

// The page's document is read before the reads and again right behind the
// tree (asked after it on the connection, so answered after it): a
// document that was replaced while the tree was built is refused instead
// of outlined from a mix of the two.
TEST(Snapshot, ADocumentReplacedDuringTheReadsIsRefused) {
  // The first case is the control: it shows that the same sequence of reads succeeds when the
  // loader id holds still, so the second can fail only because of the changed id.
  struct Case {
    std::string name;
    bool replaced;
    std::string want;  // the error, or a line of the outline
  } cases[] = {
      {"same document", false, "- button \"OK\" [ref="},
      {"replaced", true, "cdp snapshot: la pagina cambio de documento durante la lectura"},
  };
  for (const auto& k : cases) {
    // Declared before the fake browser, whose handler holds a reference to it, so it is destroyed
    // after it. Being atomic, it can be set and read from different threads.
    std::atomic<bool> treeAsked{false};
    testing::FakeBrowser fake([&](const testing::FakeBrowser::Command& c) -> std::string {
      // The same command gets L1 until the tree has been asked for, and then L2 in the replaced
      // case. This places the change of document between the two readings that are compared.
      if (c.method == "Page.getFrameTree") {
        bool after = treeAsked.load();
        return fmt::format(R"(,"result":{{"frameTree":{{"frame":{{"id":"F","loaderId":"{}"}}}}}})",
                           after && k.replaced ? "L2" : "L1");
      }
      if (c.method == "Page.createIsolatedWorld") return testing::kWorld;
      if (c.method == "Runtime.evaluate") return R"(,"result":{"result":{"type":"object","objectId":"doc"}})";
      if (c.method == "DOMDebugger.getEventListeners") return R"(,"result":{"listeners":[]})";
      // The flag is set before the answer is returned, so a frame tree asked for after this
      // command already sees it.
      if (c.method == "Accessibility.getFullAXTree") {
        treeAsked = true;
        return R"(,"result":{"nodes":[{"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2"]},)"
               R"({"nodeId":"2","role":{"value":"button"},"name":{"value":"OK"},"backendDOMNodeId":5}]})";
      }
      // Commands without a branch above share this answer, so the handler does not have to list
      // each one a snapshot may send.
      return testing::kOk;
    });
    auto c = fake.connect();
    ASSERT_TRUE(c);
    auto out = CdpSnapshot(c.get(), SnapshotOpts{});
    // Folds both outcomes into one string, so a case can want either an error or a line. Only the
    // start is compared, which leaves the ref's number and token out of the expectation.
    std::string got = out ? outlineText(*out, 0, 0) : out.error().message();
    EXPECT_TRUE(got.starts_with(k.want)) << k.name << ": " << got;
    c.reset();
    // The frame tree that closes the reads reaches the browser after the
    // tree.
    auto cmds = fake.commands();
    // Searching from the tree onward is what makes the check mean something: the frame tree read
    // at the start would satisfy a search over all the commands. It runs in both cases, so the
    // closing read has to be sent even when the document did not change.
    auto tree =
        std::find_if(cmds.begin(), cmds.end(), [](const auto& x) { return x.method == "Accessibility.getFullAXTree"; });
    ASSERT_NE(tree, cmds.end()) << k.name;
    EXPECT_NE(std::find_if(tree, cmds.end(), [](const auto& x) { return x.method == "Page.getFrameTree"; }), cmds.end())
        << k.name;
  }
}

}  // namespace
}  // namespace brovik
