// The accessibility outline of a page.

#include "functions/page/snapshot.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "functions/page/element.h"
#include "functions/page/ref.h"
#include "functions/page/world.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"

namespace brovik {
namespace {

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Roles of what a user acts on.
bool actionRole(std::string_view role) {
  // The match is case-sensitive and uses the tree's own spelling, hence "Iframe" with a capital;
  // add() lowers the role only after these tests.
  return oneOf(role, {"button", "link", "textbox", "searchbox", "checkbox", "radio", "combobox", "listbox", "option",
                      "menuitem", "menuitemcheckbox", "menuitemradio", "slider", "spinbutton", "switch", "tab",
                      "treeitem", "Iframe", "scrollbar"});
}

// Roles whose value the line shows.
bool valueRole(std::string_view role) {
  return oneOf(role, {"textbox", "searchbox", "combobox", "spinbutton", "slider", "scrollbar", "progressbar",
                      "meter", "ComboBoxMenuButton"});
}

// White space collapsed to single spaces, none at the ends.
std::string collapsed(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      // A space is only remembered here and written before the next visible character, so leading
      // and trailing white space never reach out: "  Go\n" gives "Go".
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change; the bytes of a UTF-8 sequence lie outside this range and pass
    // through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of a property of the node ("checked": "true"), or null.
const JsonValue* property(const JsonValue& node, std::string_view name) {
  const JsonValue* props = node.find("properties");
  if (!props) return nullptr;
  for (const JsonValue& p : props->asArray()) {
    // The first property of that name decides, even when it holds no inner value and the result is
    // null.
    if (jsonStr(&p, "name") == name) return jsonObj(&p, "value") ? jsonObj(&p, "value")->find("value") : nullptr;
  }
  return nullptr;
}

// A property that is true, as a boolean or as the text "true".
bool isTrue(const JsonValue* v) { return v && (v->asBool() || v->asString() == "true"); }

// Turns the flat node array into nested OutlineNodes. The constructor indexes the nodes, then
// build() picks the start and add() recurses through childIds. The maps hold pointers and views
// into the parsed JSON and opts_ is a reference, so both must outlive the Builder; the
// OutlineNodes it returns own their strings.
class Builder {
 public:
  Builder(const JsonValue& nodes, std::string_view loaderId, const OutlineOpts& opts)
      : opts_(opts), token_(docToken(loaderId)) {
    for (const JsonValue& n : nodes.asArray()) {
      // emplace keeps the first node when an id repeats.
      byId_.emplace(jsonStr(&n, "nodeId"), &n);
      if (n.find("backendDOMNodeId")) byBackend_.emplace(static_cast<int64_t>(jsonNum(&n, "backendDOMNodeId")), &n);
      // The first node of the array is taken as the document's node, the start of a whole outline
      // and the source of origin_.
      if (!root_) root_ = &n;
    }
    // The document's origin, for links inside it.
    if (root_) {
      const JsonValue* url = property(*root_, "url");
      std::string_view u = url ? url->asString() : std::string_view();
      size_t scheme = u.find("://");
      if (scheme != std::string_view::npos) {
        // The search starts behind "://", so it finds the slash that ends host and port. With no
        // such slash path is npos, and substr takes the whole address.
        size_t path = u.find('/', scheme + 3);
        origin_ = std::string(u.substr(0, path));
      }
    }
  }

  Result<std::vector<OutlineNode>> build() {
    const JsonValue* start = root_;
    // Without a root the walk starts at the first node; an empty array then gives an empty
    // outline, not an error.
    if (opts_.root != 0) {
      auto it = byBackend_.find(opts_.root);
      if (it == byBackend_.end()) return fail("el elemento no esta en el arbol de accesibilidad");
      start = it->second;
    }
    std::vector<OutlineNode> out;
    if (start) add(*start, false, out);
    return out;
  }

 private:
  // Appends the node's lines to out: the node with its children, or only
  // its children when it is folded away.
  void add(const JsonValue& n, bool inPopup, std::vector<OutlineNode>& out) {
    // Bounds the recursion, also when childIds lead back to an ancestor.
    if (depth_ > 2000) return;  // a tree deeper than any page's: not followed further
    std::string_view role = jsonStr(jsonObj(&n, "role"), "value");
    // Returning before childIds are read drops whatever lies below these nodes too.
    if (oneOf(role, {"InlineTextBox", "LineBreak", "ListMarker"})) return;
    std::string_view name = jsonStr(jsonObj(&n, "name"), "value");
    bool ignored = n.find("ignored") && n.find("ignored")->asBool();

    if (!ignored && role == "StaticText") {
      // The collapsed form only decides whether there is text at all; the name is stored with its
      // spaces as they are. Text is a leaf here, so its children are not visited.
      if (opts_.interactive || collapsed(name).empty()) return;
      out.push_back(OutlineNode{.role = "text", .name = std::string(name)});
      return;
    }
    bool focusable = isTrue(property(n, "focusable")) && role != "RootWebArea";
    // A ref is made from backendDOMNodeId, so a node without one can't get a ref whatever its
    // role.
    bool acts = !ignored && n.find("backendDOMNodeId") && !inPopup && (actionRole(role) || focusable);
    // In interactive mode a node that can't be acted on is folded, not skipped, so a button inside
    // a named form still comes out, at the form's level.
    bool fold = ignored || (opts_.interactive && !acts) || role == "RootWebArea" ||
                (name.empty() && !focusable &&
                 oneOf(role, {"generic", "none", "presentation", "LabelText", "MenuListPopup", ""}));

    // Children are built into their own list first, because both folding and the check for
    // repeated text need them complete.
    std::vector<OutlineNode> kids;
    depth_++;
    // The mark is passed down to all descendants of the popup, so options inside a group are
    // covered too.
    bool popup = inPopup || role == "MenuListPopup";
    if (const JsonValue* ids = n.find("childIds")) {
      for (const JsonValue& id : ids->asArray()) {
        auto it = byId_.find(id.asString());
        // A child id that the array does not hold is passed over.
        if (it != byId_.end()) add(*it->second, popup, kids);
      }
    }
    depth_--;
    if (fold) {
      for (auto& k : kids) out.push_back(std::move(k));
      return;
    }

    OutlineNode o;
    o.role = role == "Iframe" ? "iframe" : lower(role);
    o.name = std::string(name);
    // The token ties the ref to the document the tree was read from.
    if (acts) o.ref = formatRef(Ref{static_cast<int64_t>(jsonNum(&n, "backendDOMNodeId")), token_});
    states(n, role, o.states);
    if (valueRole(role)) {
      if (const JsonValue* v = jsonObj(&n, "value") ? jsonObj(&n, "value")->find("value") : nullptr) {
        // A value that is neither a number nor a string is left out.
        if (v->isNumber()) {
          o.number = v->asNumber();
        } else if (v->isString()) {
          o.value = std::string(v->asString());
        }
      }
    }
    if (role == "link") {
      const JsonValue* url = property(n, "url");
      std::string_view u = url ? url->asString() : std::string_view();
      // The slash test keeps a longer port from passing as the same origin: with an origin ending
      // in :8765, an address at :87650 has "0" at that place and stays whole. The size test before
      // it guards the index.
      if (!origin_.empty() && u.starts_with(origin_) && u.size() > origin_.size() && u[origin_.size()] == '/') {
        u.remove_prefix(origin_.size());
      }
      o.url = std::string(u);
    }
    // A field's text is its value; a name made of its text children
    // needs them no more.
    bool field = oneOf(role, {"textbox", "searchbox", "spinbutton"}) || (role == "combobox" && property(n, "editable"));
    if (!field && !name.empty() && !kids.empty() &&
        std::all_of(kids.begin(), kids.end(), [](const OutlineNode& k) { return k.role == "text"; })) {
      // The texts are joined without a separator and both sides collapsed, so "  Go\n" matches the
      // name "Go". If one child is not text, all children stay.
      std::string joined;
      for (const auto& k : kids) joined += k.name;
      if (collapsed(joined) == collapsed(name)) kids.clear();
    }
    if (!field) o.children = std::move(kids);
    out.push_back(std::move(o));
  }

  // States come out in the order of the calls below, not in that of the node's properties; both
  // output forms keep it. A false state adds nothing.
  static void states(const JsonValue& n, std::string_view role, std::vector<std::string>& out) {
    auto tri = [&](std::string_view key) {
      const JsonValue* v = property(n, key);
      if (isTrue(v)) out.emplace_back(key);
      if (v && v->asString() == "mixed") out.push_back(std::string(key) + "=mixed");
    };
    auto flag = [&](std::string_view key) {
      if (isTrue(property(n, key))) out.emplace_back(key);
    };
    tri("checked");
    flag("disabled");
    flag("expanded");
    flag("selected");
    tri("pressed");
    flag("focused");
    flag("required");
    // The level of a heading or a tree's item (that of a list's item is
    // its nesting, which the indentation shows).
    const JsonValue* level = oneOf(role, {"heading", "treeitem"}) ? property(n, "level") : nullptr;
    if (level && level->isNumber()) {
      out.push_back(fmt::format("level={}", static_cast<int64_t>(level->asNumber())));
    }
  }

  const OutlineOpts& opts_;
  // Initialised from loaderId before the constructor's body runs, and the same for each ref of the
  // outline.
  uint16_t token_;
  const JsonValue* root_ = nullptr;
  std::string origin_;
  // The keys are views into the JSON's nodeId strings, not copies.
  std::unordered_map<std::string_view, const JsonValue*> byId_;
  std::unordered_map<int64_t, const JsonValue*> byBackend_;
  // Nesting of add() in the tree, folded nodes included; it is not the level in the outline.
  int depth_ = 0;
};

size_t codePoints(std::string_view s) {
  // UTF-8 continuation bytes have the top bits 10; counting the other bytes counts characters, so
  // "áá" is 2, not 4.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

void lines(const std::vector<OutlineNode>& nodes, int64_t level, int64_t depth, std::vector<std::string>& out) {
  // Levels count from 0, so depth 1 shows only the top nodes.
  if (depth > 0 && level >= depth) return;
  for (const auto& n : nodes) {
    std::string line(static_cast<size_t>(level) * 2, ' ');
    line += "- ";
    line += n.role;
    if (!n.name.empty()) {
      line += ' ';
      // Written as a JSON string, a name with quotes or line breaks still stays on one line.
      appendJsonString(line, n.name);
    }
    if (!n.ref.empty()) line += fmt::format(" [ref={}]", n.ref);
    for (const auto& s : n.states) line += fmt::format(" [{}]", s);
    if (n.number) {
      JsonWriter w;
      // When the writer refuses the number, the text form leaves the value out; writeNodes puts
      // null instead.
      if (w.number(*n.number)) line += " value=" + w.take();
    } else if (!n.value.empty()) {
      line += " value=";
      appendJsonString(line, n.value);
    }
    if (!n.url.empty()) line += " url=" + n.url;
    line += '\n';
    out.push_back(std::move(line));
    lines(n.children, level + 1, depth, out);
  }
}

void writeNodes(JsonWriter& w, const std::vector<OutlineNode>& nodes, int64_t level, int64_t depth) {
  w.beginArray();
  for (const auto& n : nodes) {
    w.beginObject();
    w.key("role");
    w.string(n.role);
    if (!n.name.empty()) {
      w.key("name");
      w.string(n.name);
    }
    if (!n.ref.empty()) {
      w.key("ref");
      w.string(n.ref);
    }
    if (!n.states.empty()) {
      w.key("states");
      w.beginArray();
      for (const auto& s : n.states) w.string(s);
      w.endArray();
    }
    if (n.number) {
      w.key("value");
      if (!w.number(*n.number)) w.null();
    } else if (!n.value.empty()) {
      w.key("value");
      w.string(n.value);
    }
    if (!n.url.empty()) {
      w.key("url");
      w.string(n.url);
    }
    // Testing before the key is written means that children cut by depth leave no "children" key.
    // With depth 2, a node at level 0 passes (1 < 2) and one at level 1 does not.
    if (!n.children.empty() && (depth <= 0 || level + 1 < depth)) {
      w.key("children");
      writeNodes(w, n.children, level + 1, depth);
    }
    w.endObject();
  }
  w.endArray();
}

}  // namespace

Result<std::vector<OutlineNode>> buildOutline(const JsonValue& nodes, std::string_view loaderId,
                                              const OutlineOpts& opts) {
  return Builder(nodes, loaderId, opts).build();
}

std::string outlineText(const std::vector<OutlineNode>& nodes, int64_t depth, int64_t maxChars) {
  std::vector<std::string> all;
  // All lines are made before any is kept, since the closing line has to count those left out.
  lines(nodes, 0, depth, all);
  std::string text;
  size_t used = 0;
  for (size_t i = 0; i < all.size(); i++) {
    size_t n = codePoints(all[i]);
    // Stops at the first line that doesn't fit, even if a later, shorter one would. The closing
    // line is not counted against maxChars, so the result can be longer than the limit.
    if (maxChars > 0 && used + n > static_cast<size_t>(maxChars)) {
      size_t left = all.size() - i;
      text += fmt::format("- \u2026 ({} {} mas)\n", left, left == 1 ? "linea" : "lineas");
      return text;
    }
    used += n;
    text += all[i];
  }
  if (text.empty()) text = "\n";
  return text;
}

std::string outlineJson(const std::vector<OutlineNode>& nodes, int64_t depth) {
  JsonWriter w;
  w.beginObject();
  w.key("nodes");
  writeNodes(w, nodes, 0, depth);
  w.endObject();
  return w.take() + "\n";
}

Result<std::vector<OutlineNode>> CdpSnapshot(CDPConn* conn, const SnapshotOpts& opts) {
  if (!conn) return fail("cdp snapshot: conexion nula");
  PageWorld world(conn);
  OutlineOpts outline = opts.outline;
  if (!opts.selector.empty()) {
    // The element the selector names, and its backendNodeId.
    auto found = bySelector(opts.selector).find(world, std::nullopt);
    if (!found) return fail(fmt::format("cdp snapshot: buscar {}: ", quote(opts.selector)), found.error());
    if (!*found) return fail(fmt::format("cdp snapshot: elemento {} no encontrado en el DOM", quote(opts.selector)));
    // The search gives a remote object id, but tree nodes carry a backend node id;
    // DOM.describeNode translates one to the other.
    JsonValue params = JsonValue::object({{"objectId", JsonValue::string((*found)->objectID)}});
    auto node = conn->sendCDP("DOM.describeNode", &params);
    if (!node) return fail("cdp snapshot: describir el elemento: ", node.error());
    outline.root = static_cast<int64_t>(jsonNum(jsonObj(&node->root, "node"), "backendNodeId"));
    // A root of 0 would mean the whole tree to buildOutline, so a missing id has to fail here
    // instead of widening the outline.
    if (outline.root <= 0) return fail("cdp snapshot: describir el elemento: la respuesta no trae backendNodeId");
  }
  // This read must come before the tree is fetched and the second one after it; equal ids on both
  // sides tie the tree to the document whose token the refs get.
  auto before = world.loaderId();
  if (!before) return fail("cdp snapshot: ", before.error());
  auto tree = conn->sendCDP("Accessibility.getFullAXTree", nullptr);
  if (!tree) return fail("cdp snapshot: arbol de accesibilidad: ", tree.error());
  auto after = world.loaderId();
  if (!after) return fail("cdp snapshot: ", after.error());
  if (*after != *before) return fail("cdp snapshot: la pagina cambio de documento durante la lectura");
  const JsonValue* nodes = tree->root.find("nodes");
  if (!nodes || !nodes->isArray()) return fail("cdp snapshot: la respuesta no trae nodes");
  auto out = buildOutline(*nodes, *before, outline);
  // buildOutline fails only when the root is not in the tree, so with a selector the message names
  // the element.
  if (!out && !opts.selector.empty()) {
    return fail(fmt::format("cdp snapshot: elemento {}: ", quote(opts.selector)), out.error());
  }
  if (!out) return fail("cdp snapshot: ", out.error());
  return out;
}

}  // namespace brovik
