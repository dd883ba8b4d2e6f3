// The outline built from an accessibility tree: folding, refs, states,
// values, links, and the text and JSON forms.

#include "functions/page/snapshot.h"

#include <gtest/gtest.h>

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

// The refs' token is derived from this id, so changing it changes the expected refs through tok()
// and no expectation needs editing.
constexpr std::string_view kLoader = "6526237D380654F39719FE60D8DE9DF5";

// Parses the tree and builds its outline, reporting a failure of either as a test failure. The
// nodes own their strings, so they stay valid after the parsed document goes out of scope on
// return.
std::vector<OutlineNode> outline(OutlineOpts opts = {}) {
  auto doc = parseJson(kTree);
  EXPECT_TRUE(doc) << doc.error().message();
  auto out = buildOutline(doc->root, kLoader, opts);
  EXPECT_TRUE(out) << out.error().message();
  return out ? *out : std::vector<OutlineNode>{};
}

// The refs' token, as the lines carry it.
std::string tok() { return formatRef(Ref{1, docToken(kLoader)}).substr(3); }

// Covers the full outline with no limit on depth or size. The root's address gives an origin
// ending in port 8765: the link of node 22 is shortened to its path, while that of node 24, on
// port 87650, only shares the leading characters and stays whole. Node 9 lists required before
// focused, but the line shows focused first, as states() asks for them in its own order.
TEST(Outline, FoldsStatesValuesLinksAndRefs) {
  // tok() formats a ref for node 1 and drops its leading "e1-", which leaves the token shared by
  // all refs here.
  std::string t = tok();
  // Nodes 1, 2 and 3 fold, so heading, form and paragraph stand at the top level. The unnamed
  // LabelText folds as well and its text and textbox move up into the form. Heading, button and
  // the first link lose text that repeats their name. The options sit in a popup and get no ref,
  // although node 13 is focusable. Node 26 has no name but is focusable, so it stays; its text
  // "Custom " is kept, the blank one beside it is not.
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
            "  - generic [ref=e36-" + t + "]\n"
            "    - text \"Custom \"\n");
}

// Checks the three ways to narrow an outline: by what can be acted on, by depth and by subtree.
TEST(Outline, InteractiveDepthAndSubtree) {
  std::string t = tok();
  // Everything is at level 0 because no node that gets a ref lies inside another one; form,
  // paragraph, popup and options are folded and text is dropped. The slider and the link "Out" are
  // not marked focusable and come in by role, the generic node by being focusable.
  EXPECT_EQ(outlineText(outline({.interactive = true}), 0, 0),
            "- textbox \"Email\" [ref=e4-" + t + "] [focused] [required] value=\"ana@example.com\"\n"
            "- checkbox \"Remember \\\"me\\\"\" [ref=e6-" + t + "] [checked]\n"
            "- combobox [ref=e5-" + t + "] value=\"Pro\"\n"
            "- button \"Go\" [ref=e31-" + t + "] [disabled] [pressed=mixed]\n"
            "- slider \"Vol\" [ref=e50-" + t + "] value=0.5\n"
            "- link \"Forgot password?\" [ref=e33-" + t + "] url=/reset?a=1\n"
            "- link \"Out\" [ref=e45-" + t + "] url=http://127.0.0.1:87650/x\n"
            "- generic [ref=e36-" + t + "]\n");
  // Depth counts levels of the outline, not of the tree: these three lie below folded nodes and
  // are still level 0.
  EXPECT_EQ(outlineText(outline(), 1, 0), "- heading \"Sign in\" [level=1]\n- form\n- paragraph\n");
  // The subtree of the paragraph (backendNodeId 32), and of a node the
  // tree does not hold.
  EXPECT_EQ(outlineText(outline({.root = 32}), 2, 0),
            "- paragraph\n"
            "  - text \"New here? \"\n"
            "  - link \"Forgot password?\" [ref=e33-" + t + "] url=/reset?a=1\n"
            "  - link \"Out\" [ref=e45-" + t + "] url=http://127.0.0.1:87650/x\n"
            "  - generic [ref=e36-" + t + "]\n");
  // Parsed here directly, because outline() would report the expected failure as an error of the
  // test.
  auto doc = parseJson(kTree);
  auto missing = buildOutline(doc->root, kLoader, {.root = 77});
  ASSERT_FALSE(missing);
  // buildOutline gives the bare message; CdpSnapshot puts its own prefix and the selector in
  // front.
  EXPECT_EQ(missing.error().message(), "el elemento no esta en el arbol de accesibilidad");
  EXPECT_EQ(outlineText({}, 0, 0), "\n");
}

// Whole lines while the text stays within the limit, counted in
// characters, then one line for the rest.
TEST(Outline, MaxCharsCutsAtWholeLines) {
  // Built by hand, so the lengths depend only on role and name: no refs, states or values are
  // added.
  std::vector<OutlineNode> nodes{{.role = "text", .name = "\u00e1\u00e1"}, {.role = "text", .name = "b"},
                                 {.role = "text", .name = "c"}};
  // "- text \"áá\"\n" is 12 characters (14 bytes); the next two are 11.
  EXPECT_EQ(outlineText(nodes, 0, 12), "- text \"\u00e1\u00e1\"\n- \u2026 (2 lineas mas)\n");
  // The first line needs 12 and doesn't fit in 11. The next ones, 11 each, would fit, but nothing
  // is written after the first miss, so all three are counted as left out.
  EXPECT_EQ(outlineText(nodes, 0, 11), "- \u2026 (3 lineas mas)\n");
  // 12 + 11 = 23 fits, and the third line would make 34, one over the limit. A single line left
  // out takes the singular "linea".
  EXPECT_EQ(outlineText(nodes, 0, 33), "- text \"\u00e1\u00e1\"\n- text \"b\"\n- \u2026 (1 linea mas)\n");
  // 34 is exactly the sum, and a line that just reaches the limit is still written, so there is no
  // closing line.
  EXPECT_EQ(outlineText(nodes, 0, 34), "- text \"\u00e1\u00e1\"\n- text \"b\"\n- text \"c\"\n");
}

// The JSON form of one subtree, cut by depth.
TEST(Outline, Json) {
  std::string t = tok();
  // 3 is the backendDOMNodeId of the form, whose nodeId is "6"; the node with nodeId "3" is the
  // unnamed container around it.
  auto nodes = outline({.root = 3});
  // With depth 2 the combobox at level 1 loses its options and shows no "children" key at all. The
  // form and the combobox have empty names and so no "name" key. The slider's value is a bare
  // number, while those of the textbox and combobox are strings.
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

}  // namespace
}  // namespace brovik
