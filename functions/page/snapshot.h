// The page's outline as its user meets it: the browser's accessibility
// tree, folded to what carries something, each element that can be acted
// on with its ref.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// One line of the outline. An outline is a vector of lines in document
// order, each with its level of nesting: the children of a line are the
// lines after it of a greater level, up to the next line of its level or
// less. Kept flat so that no walk over it recurses, however deep a page
// nests.
struct OutlineNode {
  std::string role{};               // the tree's role, in lower case; "text" for text
  std::string name{};               // the accessible name (a text's text); may be empty
  std::string ref{};                // for what can be acted on; else empty
  std::vector<std::string> states{};  // "checked", "checked=mixed", "level=1" (headings, tree items), ...
  // Editable and range controls: the value, a text or a number; controls
  // without a name whose value attribute tells them apart: that value.
  std::string value{};
  std::optional<double> number{};
  std::string url{};                // links: the address, relative to the document's origin when in it
  // What tells apart a line with a ref and no name: its placeholder or
  // title, else the text of the nearest row or list item holding it
  // (contextRole "row" or "listitem"), cut at 80 characters.
  std::string placeholder{};
  std::string title{};
  std::string context{};
  std::string contextRole{};
  int64_t level = 0;                // 0 at the top
  // The ref of the line's DOM node, acted on or not (empty for a text or
  // a node of none): what names an element by its role when the outline
  // gives it no ref.
  std::string nodeRef{};
};

// What the page's DOM tells of an element, beyond the accessibility tree.
struct NodeFacts {
  // It answers a pointer by itself: a click, double click, mouse or
  // pointer button or touch listener of its own, or a pointer cursor its
  // parent does not have.
  bool clickable = false;
  // Inside a closed shadow root or a control's own (user-agent) shadow
  // parts: no script reaches it, nor a ref.
  bool sealed = false;
  // Laid out inline (its text reads on with its neighbours').
  bool inlineBox = false;
  std::string placeholder{}, title{}, value{};  // its attributes of those names
};

// The facts by backendNodeId. `known` false: none were read, and every
// node counts as reachable; true: a node that is not in the map is not in
// the DOM scripts see (a control's own shadow parts), so it is sealed.
struct PageFacts {
  bool known = false;
  std::unordered_map<int64_t, NodeFacts> nodes{};
};

// The facts from a DOMSnapshot.captureSnapshot answer taken with the
// computed styles "cursor" and "display", in that order, and the
// listeners of DOMDebugger.getEventListeners over the whole document
// (null: none known).
PageFacts pageFacts(const JsonValue& captured, const JsonValue* listeners);

struct OutlineOpts {
  // Only what can be acted on (the nodes that get a ref), the rest folded.
  bool interactive = false;
  // The subtree of the node of this backendNodeId (0: the whole tree).
  int64_t root = 0;
};

// The outline of a frame's tree, `nodes` the array Accessibility.
// getFullAXTree answers, `loaderId` the frame's document's (for the
// refs), `facts` what the DOM adds (may be null). The tree is walked
// without recursion, to any depth.
//
// Folded away, their children moved up: ignored nodes, the document's
// own node, nodes with no name of the roles generic, none, presentation,
// LabelText and MenuListPopup unless they get a ref; line breaks, list
// markers and text boxes go with what is in them. Text runs: adjacent
// texts of one parent, and of inline elements in it without a ref
// (strong, emphasis, an inline generic...), make one text line, white
// space collapsed but kept between them; a text line of white space alone
// goes. The children of a text field (its value is shown on its line) and
// text children that only repeat their parent's name are dropped. A ref
// goes to each node with a DOM node that can be acted on: links, buttons,
// form controls, options of lists, menu items, tabs, tree items, sliders,
// iframes, whatever the tree calls focusable (but options of a select's
// popup, which are chosen through the select), and elements the facts
// call clickable; never to a sealed one. An unnamed container that gets a
// ref and holds only one text is printed as that text with the ref.
// Fails when the subtree root is not in the tree.
Result<std::vector<OutlineNode>> buildOutline(const JsonValue& nodes, std::string_view loaderId,
                                              const OutlineOpts& opts, const PageFacts* facts = nullptr);

// Lines nested deeper than this are left out of the text and JSON forms
// (the tree itself has no limit): each run of them is one line "- …
// (N lineas mas a mas de 3000 niveles)" at this level.
inline constexpr int64_t kMaxOutlineLevels = 3000;

// The outline as text: one line per node, two spaces per level of
// nesting, at most `depth` levels (0: all). With maxChars > 0, whole
// lines are written while the text stays within maxChars characters
// (UTF-8 code points), and then one line "- … (N lineas mas)" counts those
// left out. Always ends with a newline: an empty outline is "\n".
std::string outlineText(const std::vector<OutlineNode>& nodes, int64_t depth, int64_t maxChars);

// The outline as one JSON document: {"nodes": [...]}, each node an object
// of role, name, ref, states, value, url, placeholder, title, context
// ({"role", "text"}) and children, the empty ones left out; at most
// `depth` levels (0: all); lines past kMaxOutlineLevels as one object
// {"omitted": N}. Ends with a newline.
std::string outlineJson(const std::vector<OutlineNode>& nodes, int64_t depth);

struct SnapshotOpts {
  OutlineOpts outline;
  // With a selector, the subtree of the element it names.
  std::string selector;
  // The frame whose document is outlined, named from the main document
  // down by selectors of <iframe> elements (empty: the page).
  std::vector<std::string> frame{};
};

class PageWorld;

// The outline of the page's main frame: one Accessibility.getFullAXTree
// call, the DOM's facts (one DOMSnapshot.captureSnapshot and one
// DOMDebugger.getEventListeners), its document's loader id read before
// and after (a navigation in between fails rather than mix two
// documents' refs). conn may be null.
//
// The content of the frames it holds goes under each <iframe> element's
// line, one level deeper (buildOutline for each frame's own tree, with
// its own document's token in the refs, the DOM's facts read once per
// process): only for a page whose tree has an iframe. A frame that cannot
// be read keeps its line alone.
Result<std::vector<OutlineNode>> CdpSnapshot(CDPConn* conn, const SnapshotOpts& opts);

// The same in the frame of a world (opts.frame unused).
Result<std::vector<OutlineNode>> worldSnapshot(PageWorld& world, const SnapshotOpts& opts);

}  // namespace brovik
