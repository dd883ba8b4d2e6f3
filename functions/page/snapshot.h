// The page's outline as its user meets it: the browser's accessibility
// tree, folded to what carries something, each element that can be acted
// on with its ref.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

// One line of the outline.
struct OutlineNode {
  std::string role{};               // the tree's role, in lower case; "text" for text
  std::string name{};               // the accessible name (a text's text); may be empty
  std::string ref{};                // for what can be acted on; else empty
  std::vector<std::string> states{};  // "checked", "checked=mixed", "level=1" (headings, tree items), ...
  // Editable and range controls: the value, a text or a number.
  std::string value{};
  std::optional<double> number{};
  std::string url{};                // links: the address, relative to the document's origin when in it
  std::vector<OutlineNode> children{};
};

struct OutlineOpts {
  // Only what can be acted on (the nodes that get a ref), the rest folded.
  bool interactive = false;
  // The subtree of the node of this backendNodeId (0: the whole tree).
  int64_t root = 0;
};

// The outline of a frame's tree, `nodes` the array Accessibility.
// getFullAXTree answers, `loaderId` the frame's document's (for the refs).
//
// Folded away, their children moved up: ignored nodes, the document's
// own node, nodes with no name of the roles generic, none, presentation,
// LabelText and MenuListPopup unless they can be focused; line breaks,
// list markers and text boxes go with what is in them, and so does text
// that is only white space. The children of a text field (its value is
// shown on its line) and text children that only repeat their parent's
// name are dropped. A ref goes to each node with a DOM node that can be
// acted on: links, buttons, form controls, options of lists, menu items,
// tabs, tree items, sliders, iframes, and whatever the tree calls
// focusable (but options of a select's popup, which are chosen through
// the select). Fails when the subtree root is not in the tree.
Result<std::vector<OutlineNode>> buildOutline(const JsonValue& nodes, std::string_view loaderId,
                                              const OutlineOpts& opts);

// The outline as text: one line per node, two spaces per level of
// nesting, at most `depth` levels (0: all). With maxChars > 0, whole
// lines are written while the text stays within maxChars characters
// (UTF-8 code points), and then one line "- … (N lineas mas)" counts those
// left out. Always ends with a newline: an empty outline is "\n".
std::string outlineText(const std::vector<OutlineNode>& nodes, int64_t depth, int64_t maxChars);

// The outline as one JSON document: {"nodes": [...]}, each node an object
// of role, name, ref, states, value, url and children, the empty ones
// left out; at most `depth` levels (0: all). Ends with a newline.
std::string outlineJson(const std::vector<OutlineNode>& nodes, int64_t depth);

struct SnapshotOpts {
  OutlineOpts outline;
  // With a selector, the subtree of the element it names.
  std::string selector;
};

// The outline of the page's main frame: one Accessibility.getFullAXTree
// call, its document's loader id read before and after (a navigation in
// between fails rather than mix two documents' refs). conn may be null.
Result<std::vector<OutlineNode>> CdpSnapshot(CDPConn* conn, const SnapshotOpts& opts);

}  // namespace brovik
