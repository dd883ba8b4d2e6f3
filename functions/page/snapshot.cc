// The accessibility outline of a page.

#include "functions/page/snapshot.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "functions/page/element.h"
#include "functions/page/ref.h"
#include "functions/page/world.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"
#include "functions/support/spaces.h"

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



// A property that is true, as a boolean or as the text "true".
bool isTrue(const JsonValue* v) { return v && (v->asBool() || v->asString() == "true"); }

// Roles folded away when they have no name and no ref.
bool foldRole(std::string_view role) {
  return oneOf(role, {"generic", "none", "presentation", "LabelText", "MenuListPopup", ""});
}

// Roles of inline elements whose text reads on with their neighbours'.
bool inlineRole(std::string_view role) {
  return oneOf(role, {"strong", "emphasis", "mark", "code", "subscript", "superscript", "insertion", "deletion",
                      "time", "abbr"});
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// White space collapsed to single spaces, one kept at either end when
// there was some.
std::string collapsedKeepingEnds(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (isSpace(c)) {
      space = true;
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  if (space) out += ' ';
  return out;
}

// At most n code points, "…" in place of the rest.
std::string cut(std::string_view s, size_t n) {
  size_t points = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if ((s[i] & 0xc0) != 0x80 && points++ == n) return std::string(s.substr(0, i)) + "\u2026";
  }
  return std::string(s);
}

// What the outline reads of one node of the tree, each member found in
// one pass over the node's object (the last one of a key, as a lookup by
// key would find).
struct AxNode {
  std::string_view role, name;      // role.value and name.value, when texts
  const JsonValue* childIds = nullptr;
  const JsonValue* props = nullptr;   // properties
  const JsonValue* value = nullptr;   // value.value
  bool hasBackend = false;            // a backendDOMNodeId member at all
  bool ignored = false;
  int64_t backend = 0;
};

// The inner "value" of an object member ({"type": ..., "value": ...}), or
// null when the member is not an object.
const JsonValue* innerValue(const JsonValue& v) { return v.isObject() ? v.find("value") : nullptr; }

AxNode axNode(const JsonValue& n, std::string_view& nodeId) {
  AxNode a;
  nodeId = {};
  for (const JsonMember& m : n.asObject()) {
    std::string_view k = m.key;
    if (k == "nodeId") {
      nodeId = m.value.asString();
    } else if (k == "role") {
      const JsonValue* v = innerValue(m.value);
      a.role = v ? v->asString() : std::string_view();
    } else if (k == "name") {
      const JsonValue* v = innerValue(m.value);
      a.name = v ? v->asString() : std::string_view();
    } else if (k == "ignored") {
      a.ignored = m.value.asBool();
    } else if (k == "childIds") {
      a.childIds = &m.value;
    } else if (k == "properties") {
      a.props = &m.value;
    } else if (k == "backendDOMNodeId") {
      a.hasBackend = true;
      a.backend = static_cast<int64_t>(m.value.asNumber());
    } else if (k == "value") {
      a.value = innerValue(m.value);
    }
  }
  return a;
}

// The properties the outline shows, read in one pass over a node's list:
// for each name the first property of that name counts.
enum Prop : uint8_t { kChecked, kDisabled, kExpanded, kSelected, kPressed, kFocused, kRequired, kLevel, kFocusable,
                      kEditable, kUrl, kPropCount };
constexpr std::string_view kPropNames[kPropCount] = {"checked", "disabled", "expanded", "selected",
                                                     "pressed", "focused",  "required", "level",
                                                     "focusable", "editable", "url"};

struct Props {
  // The value of each ("checked": "true"), or null.
  const JsonValue* v[kPropCount] = {};
  const JsonValue* operator[](Prop p) const { return v[p]; }
};

Props props(const AxNode& a) {
  Props out;
  if (!a.props) return out;
  uint32_t seen = 0;
  for (const JsonValue& p : a.props->asArray()) {
    std::string_view name;
    const JsonValue* value = nullptr;
    for (const JsonMember& m : p.asObject()) {
      if (m.key == "name") {
        name = m.value.asString();
      } else if (m.key == "value") {
        value = innerValue(m.value);
      }
    }
    for (uint8_t i = 0; i < kPropCount; i++) {
      if (name == kPropNames[i] && !(seen & (1u << i))) {
        seen |= 1u << i;
        out.v[i] = value;
        break;
      }
    }
  }
  return out;
}

class Builder {
 public:
  Builder(const JsonValue& nodes, std::string_view loaderId, const OutlineOpts& opts, const PageFacts* facts)
      : opts_(opts), facts_(facts), token_(docToken(loaderId)) {
    const JsonArray& all = nodes.asArray();
    ax_.reserve(all.size());
    byId_.reserve(all.size());
    for (const JsonValue& n : all) {
      std::string_view id;
      ax_.push_back(axNode(n, id));
      uint32_t i = static_cast<uint32_t>(ax_.size() - 1);
      byId_.emplace(id, i);
      if (ax_.back().hasBackend) byBackend_.emplace(ax_.back().backend, i);
    }
    visited_.assign(ax_.size(), false);
    out_.reserve(ax_.size());
    dead_.reserve(ax_.size());
    // The document's origin, for links inside it.
    if (!ax_.empty()) {
      const JsonValue* url = props(ax_[0])[kUrl];
      std::string_view u = url ? url->asString() : std::string_view();
      size_t scheme = u.find("://");
      if (scheme != std::string_view::npos) {
        size_t path = u.find('/', scheme + 3);
        origin_ = std::string(u.substr(0, path));
      }
    }
  }

  Result<std::vector<OutlineNode>> build() {
    if (ax_.empty() && opts_.root == 0) return finalLines();
    uint32_t start = 0;
    if (opts_.root != 0) {
      auto it = byBackend_.find(opts_.root);
      if (it == byBackend_.end()) return fail("el elemento no esta en el arbol de accesibilidad");
      start = it->second;
    }
    walk(start);
    return finalLines();
  }

 private:
  // A line a node holds directly (its own child's, or one of a folded
  // child's); run: it may join a text run with its neighbours.
  struct Item {
    size_t line;
    bool run;
  };
  // A node being walked: its children are visited one by one from the
  // explicit stack, and it is finished after the last.
  struct Frame {
    uint32_t n;
    std::string_view role, name;
    bool shown;       // it has a line (not folded)
    bool acts;        // it has a ref
    bool visitKids;   // not a text field, whose text is its value
    bool popup;       // inside a select's popup
    bool inlineBox;   // folded and inline: its runs read on with its parent's
    int64_t level;    // its line's level; when folded, its children's
    size_t line;      // its line, when shown
    size_t next = 0;  // its next child to visit
    std::vector<Item> items{};
  };

  const NodeFacts* factsOf(const AxNode& n) const {
    if (!facts_ || !n.hasBackend) return nullptr;
    auto it = facts_->nodes.find(n.backend);
    return it == facts_->nodes.end() ? nullptr : &it->second;
  }

  void walk(uint32_t start) {
    std::vector<Frame> stack;
    std::vector<Item> top;
    push(start, false, 0, stack, top);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const JsonValue* ids = f.visitKids ? ax_[f.n].childIds : nullptr;
      if (ids && f.next < ids->asArray().size()) {
        auto it = byId_.find(ids->asArray()[f.next++].asString());
        if (it != byId_.end()) {
          int64_t level = f.shown ? f.level + 1 : f.level;
          bool popup = f.popup;
          push(it->second, popup, level, stack, stack.back().items);
        }
        continue;
      }
      std::vector<Item> up = finish(f);
      stack.pop_back();
      std::vector<Item>& into = stack.empty() ? top : stack.back().items;
      into.insert(into.end(), up.begin(), up.end());
    }
  }

  // Starts the node: a text's line at once; else its own line unless it
  // is folded, and a frame for its children.
  void push(uint32_t i, bool inPopup, int64_t level, std::vector<Frame>& stack, std::vector<Item>& items) {
    if (visited_[i]) return;  // a tree that loops: each node once
    visited_[i] = true;
    const AxNode& n = ax_[i];
    std::string_view role = n.role;
    if (oneOf(role, {"InlineTextBox", "LineBreak", "ListMarker"})) return;
    std::string_view name = n.name;
    bool ignored = n.ignored;
    if (role == "StaticText") {
      if (ignored) return;
      items.push_back({addLine(OutlineNode{.role = "text", .name = std::string(name), .level = level}), true});
      return;
    }
    const NodeFacts* facts = factsOf(n);
    const Props p = props(n);
    bool sealed = facts ? facts->sealed : (facts_ && facts_->known && n.hasBackend);
    bool focusable = isTrue(p[kFocusable]) && role != "RootWebArea";
    bool acts = !ignored && n.hasBackend && !inPopup && !sealed &&
                (actionRole(role) || focusable || (facts && facts->clickable));
    bool fold = ignored || role == "RootWebArea" || (name.empty() && !acts && foldRole(role));
    bool field = oneOf(role, {"textbox", "searchbox", "spinbutton"}) || (role == "combobox" && p[kEditable]);

    Frame f{.n = i,
            .role = role,
            .name = name,
            .shown = !fold,
            .acts = acts,
            .visitKids = !field,
            .popup = inPopup || role == "MenuListPopup",
            .inlineBox = facts && facts->inlineBox,
            .level = level,
            .line = 0};
    if (!fold) {
      f.line = addLine(line(n, p, role, name, acts, facts, level));
      if (!ignored && n.hasBackend && !inPopup && !sealed) {
        out_[f.line].nodeRef = formatRef(Ref{n.backend, token_});
      }
    }
    stack.push_back(std::move(f));
  }

  size_t addLine(OutlineNode&& o) {
    out_.push_back(std::move(o));
    dead_.push_back(false);
    return out_.size() - 1;
  }

  OutlineNode line(const AxNode& n, const Props& p, std::string_view role, std::string_view name, bool acts,
                   const NodeFacts* facts, int64_t level) {
    OutlineNode o;
    o.role = role == "Iframe" ? "iframe" : asciiLower(role);
    o.name = std::string(name);
    o.level = level;
    if (acts) o.ref = formatRef(Ref{n.backend, token_});
    states(p, role, o.states);
    if (valueRole(role)) {
      if (const JsonValue* v = n.value) {
        if (v->isNumber()) {
          o.number = v->asNumber();
        } else if (v->isString()) {
          o.value = std::string(v->asString());
        }
      }
    }
    if (role == "link") {
      const JsonValue* url = p[kUrl];
      std::string_view u = url ? url->asString() : std::string_view();
      if (!origin_.empty() && u.starts_with(origin_) && u.size() > origin_.size() && u[origin_.size()] == '/') {
        u.remove_prefix(origin_.size());
      }
      o.url = std::string(u);
    }
    // Without a name, what else tells it apart.
    if (acts && name.empty() && facts) {
      o.placeholder = facts->placeholder;
      o.title = facts->title;
      if (!valueRole(role) && !facts->value.empty()) o.value = facts->value;
    }
    return o;
  }

  bool live(size_t i) const { return !dead_[i]; }
  bool liveText(const Item& it) const { return live(it.line) && out_[it.line].role == "text"; }

  // The text of a run's piece: a text line's, or an inline element's
  // text children's (marked dead with it unless it is the first).
  std::string pieceText(const std::vector<Item>& items, size_t k, size_t end) {
    const OutlineNode& o = out_[items[k].line];
    if (o.role == "text") return o.name;
    std::string text;
    bool any = false;
    for (size_t i = items[k].line + 1; i < end; i++) {
      if (!live(i)) continue;
      text += out_[i].name;
      dead_[i] = true;
      any = true;
    }
    return any ? text : o.name;
  }

  // Ends a node once its children are walked; returns the lines it hands
  // to its parent.
  std::vector<Item> finish(Frame& f) {
    std::vector<Item>& items = f.items;
    // Runs of adjacent texts and inline elements become one text line.
    for (size_t k = 0; k < items.size();) {
      size_t e = k;
      while (e < items.size() && items[e].run && live(items[e].line)) e++;
      if (e - k >= 2) {
        std::string text;
        for (size_t j = k; j < e; j++) {
          size_t end = j + 1 < items.size() ? items[j + 1].line : out_.size();
          text += pieceText(items, j, end);
          if (j > k) dead_[items[j].line] = true;
        }
        OutlineNode& first = out_[items[k].line];
        first = OutlineNode{.role = "text", .name = collapsedKeepingEnds(text), .level = first.level};
      }
      k = e == k ? k + 1 : e;
    }
    if (!f.shown) {
      // Folded: its lines are its parent's; a block breaks the runs around it.
      if (!f.inlineBox) {
        for (auto& it : items) it.run = false;
      }
      return std::move(items);
    }
    OutlineNode& o = out_[f.line];
    size_t kids = 0, texts = 0;
    std::string joined;
    for (const auto& it : items) {
      if (!live(it.line)) continue;
      kids++;
      if (out_[it.line].role == "text") {
        texts++;
        joined += out_[it.line].name;
      }
    }
    // Text children that only repeat the name.
    if (!f.name.empty() && kids > 0 && kids == texts && collapseSpaces(joined) == collapseSpaces(f.name)) {
      for (const auto& it : items) dead_[it.line] = true;
      kids = texts = 0;
    }
    // An unnamed container with a ref holding one text is that text.
    if (f.acts && f.name.empty() && foldRole(f.role) && kids == 1 && texts == 1) {
      for (const auto& it : items) {
        if (!live(it.line)) continue;
        o.role = "text";
        o.name = collapseSpaces(out_[it.line].name);
        dead_[it.line] = true;
      }
    }
    if (oneOf(f.role, {"row", "LayoutTableRow", "listitem"})) setContext(f);
    bool piece = inlineRole(f.role) && !f.acts && o.states.empty() && kids == texts &&
                 (!facts_ || !facts_->known || f.inlineBox || !factsOf(ax_[f.n]));
    return {Item{f.line, piece}};
  }

  // The row's or list item's text on the unnamed lines with a ref inside
  // it (or itself) that nothing else tells apart.
  void setContext(const Frame& f) {
    std::string text;
    for (size_t i = f.line + 1; i < out_.size(); i++) {
      if (!live(i)) continue;
      // A text, or the name of a line whose text children went with it.
      size_t next = i + 1;
      while (next < out_.size() && !live(next)) next++;
      bool leaf = next == out_.size() || out_[next].level <= out_[i].level;
      if (out_[i].role != "text" && !leaf) continue;
      if (!text.empty() && !isSpace(text.back())) text += ' ';
      text += out_[i].name;
    }
    text = cut(collapseSpaces(text), 80);
    if (text.empty()) return;
    for (size_t i = f.line; i < out_.size(); i++) {
      OutlineNode& o = out_[i];
      if (!live(i) || o.ref.empty() || !o.name.empty() || !o.placeholder.empty() || !o.title.empty() ||
          !o.value.empty() || o.number || !o.context.empty()) {
        continue;
      }
      o.context = text;
      o.contextRole = f.role == "listitem" ? "listitem" : "row";
    }
  }

  // The lines that stay, and with --interactive those with a ref, each
  // nested under the kept lines it was nested under.
  std::vector<OutlineNode> finalLines() {
    std::vector<OutlineNode> lines;
    // The lines above this one that hold it: their levels, and whether
    // each is kept; and how many are.
    std::vector<std::pair<int64_t, bool>> above;
    int64_t kept = 0;
    for (size_t i = 0; i < out_.size(); i++) {
      OutlineNode& o = out_[i];
      if (dead_[i] || (o.role == "text" && o.ref.empty() && collapseSpaces(o.name).empty())) continue;
      if (o.role == "text" && o.name.size() != collapseSpaces(o.name).size()) o.name = collapsedKeepingEnds(o.name);
      if (opts_.interactive) {
        while (!above.empty() && above.back().first >= o.level) {
          kept -= above.back().second;
          above.pop_back();
        }
        bool keep = !o.ref.empty();
        above.emplace_back(o.level, keep);
        if (!keep) continue;
        o.level = kept++;
      }
      lines.push_back(std::move(o));
    }
    return lines;
  }

  static void states(const Props& p, std::string_view role, std::vector<std::string>& out) {
    auto tri = [&](Prop key) {
      const JsonValue* v = p[key];
      if (isTrue(v)) out.emplace_back(kPropNames[key]);
      if (v && v->asString() == "mixed") out.push_back(std::string(kPropNames[key]) + "=mixed");
    };
    auto flag = [&](Prop key) {
      if (isTrue(p[key])) out.emplace_back(kPropNames[key]);
    };
    tri(kChecked);
    flag(kDisabled);
    flag(kExpanded);
    flag(kSelected);
    tri(kPressed);
    flag(kFocused);
    flag(kRequired);
    // The level of a heading or a tree's item (that of a list's item is
    // its nesting, which the indentation shows).
    const JsonValue* level = oneOf(role, {"heading", "treeitem"}) ? p[kLevel] : nullptr;
    if (level && level->isNumber()) {
      out.push_back(fmt::format("level={}", static_cast<int64_t>(level->asNumber())));
    }
  }

  const OutlineOpts& opts_;
  const PageFacts* facts_;
  uint16_t token_;
  std::string origin_;
  std::vector<AxNode> ax_;
  // Nodes by their index in ax_: the first of each id.
  std::unordered_map<std::string_view, uint32_t> byId_;
  std::unordered_map<int64_t, uint32_t> byBackend_;
  std::vector<char> visited_;
  std::vector<OutlineNode> out_;
  std::vector<char> dead_;
};

size_t codePoints(std::string_view s) {
  // UTF-8 continuation bytes have the top bits 10; counting the other bytes counts characters, so
  // "áá" is 2, not 4.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

std::string lineText(const OutlineNode& n) {
  std::string line(static_cast<size_t>(n.level) * 2, ' ');
  line += "- ";
  line += n.role;
  if (!n.name.empty()) {
    line += ' ';
    appendJsonString(line, n.name);
  }
  if (!n.ref.empty()) line += fmt::format(" [ref={}]", n.ref);
  for (const auto& s : n.states) line += fmt::format(" [{}]", s);
  if (n.number) {
    JsonWriter w;
    if (w.number(*n.number)) line += " value=" + w.take();
  } else if (!n.value.empty()) {
    line += " value=";
    appendJsonString(line, n.value);
  }
  if (!n.url.empty()) line += " url=" + n.url;
  auto quoted = [&](std::string_view key, const std::string& v) {
    if (v.empty()) return;
    line += fmt::format(" {}=", key);
    appendJsonString(line, v);
  };
  quoted("placeholder", n.placeholder);
  quoted("title", n.title);
  if (!n.context.empty()) quoted("in-" + n.contextRole, n.context);
  line += '\n';
  return line;
}

// The notice for `count` lines left out past the nesting limit.
std::string tooDeep(size_t count) {
  return fmt::format("{}- \u2026 ({} {} mas, a mas de {} niveles)\n", std::string(kMaxOutlineLevels * 2, ' '), count,
                     count == 1 ? "linea" : "lineas", kMaxOutlineLevels);
}

// The lines within `depth`, each run of those past the nesting limit
// given to `deep` as one count; calls `shown` with each other.
template <typename Shown, typename Deep>
void visible(const std::vector<OutlineNode>& nodes, int64_t depth, Shown shown, Deep deep) {
  size_t pending = 0;
  for (const auto& n : nodes) {
    if (depth > 0 && n.level >= depth) continue;
    if (n.level >= kMaxOutlineLevels) {
      pending++;
      continue;
    }
    if (pending) deep(pending);
    pending = 0;
    shown(n);
  }
  if (pending) deep(pending);
}

}  // namespace

Result<std::vector<OutlineNode>> buildOutline(const JsonValue& nodes, std::string_view loaderId,
                                              const OutlineOpts& opts, const PageFacts* facts) {
  return Builder(nodes, loaderId, opts, facts).build();
}

std::string outlineText(const std::vector<OutlineNode>& nodes, int64_t depth, int64_t maxChars) {
  std::vector<std::string> all;
  visible(
      nodes, depth, [&](const OutlineNode& n) { all.push_back(lineText(n)); },
      [&](size_t count) { all.push_back(tooDeep(count)); });
  std::string text;
  size_t used = 0;
  for (size_t i = 0; i < all.size(); i++) {
    size_t n = codePoints(all[i]);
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
  w.beginArray();
  // The levels of the nodes whose objects are open, and whether each has
  // opened its children's array.
  std::vector<std::pair<int64_t, bool>> open;
  auto enter = [&](int64_t level) {
    while (!open.empty() && open.back().first >= level) {
      if (open.back().second) w.endArray();
      w.endObject();
      open.pop_back();
    }
    if (!open.empty() && !open.back().second) {
      w.key("children");
      w.beginArray();
      open.back().second = true;
    }
  };
  auto member = [&](std::string_view key, const std::string& v) {
    if (v.empty()) return;
    w.key(key);
    w.string(v);
  };
  visible(
      nodes, depth,
      [&](const OutlineNode& n) {
        enter(n.level);
        w.beginObject();
        w.key("role");
        w.string(n.role);
        member("name", n.name);
        member("ref", n.ref);
        if (!n.states.empty()) {
          w.key("states");
          w.beginArray();
          for (const auto& s : n.states) w.string(s);
          w.endArray();
        }
        if (n.number) {
          w.key("value");
          if (!w.number(*n.number)) w.null();
        } else {
          member("value", n.value);
        }
        member("url", n.url);
        member("placeholder", n.placeholder);
        member("title", n.title);
        if (!n.context.empty()) {
          w.key("context");
          w.beginObject();
          member("role", n.contextRole);
          member("text", n.context);
          w.endObject();
        }
        open.emplace_back(n.level, false);
      },
      [&](size_t count) {
        enter(kMaxOutlineLevels);
        w.beginObject();
        w.key("omitted");
        w.number(static_cast<double>(count));
        w.endObject();
      });
  enter(-1);
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

namespace {

constexpr std::string_view kListenersGroup = "brovik-listeners";

}  // namespace

PageFacts pageFacts(const JsonValue& captured, const JsonValue* listeners) {
  PageFacts facts;
  const JsonValue* docs = captured.find("documents");
  const JsonValue* strings = captured.find("strings");
  if (!docs || !docs->isArray() || !strings || !strings->isArray()) return facts;
  facts.known = true;
  const JsonArray& table = strings->asArray();
  auto text = [&](const JsonValue& index) -> std::string_view {
    double i = index.asNumber();
    return i >= 0 && i < static_cast<double>(table.size()) ? table[static_cast<size_t>(i)].asString() : "";
  };
  static const JsonArray none;
  auto array = [](const JsonValue* v, std::string_view key) -> const JsonArray& {
    const JsonValue* a = v ? v->find(key) : nullptr;
    return a && a->isArray() ? a->asArray() : none;
  };
  // The document, its root element and body: their listeners are the
  // whole page's, not an element's to click.
  std::unordered_set<int64_t> pageWide;
  for (const JsonValue& doc : docs->asArray()) {
    const JsonValue* nodes = doc.find("nodes");
    const JsonArray& parent = array(nodes, "parentIndex");
    const JsonArray& backend = array(nodes, "backendNodeId");
    const JsonArray& type = array(nodes, "nodeType");
    const JsonArray& name = array(nodes, "nodeName");
    const JsonArray& attrs = array(nodes, "attributes");
    const JsonValue* shadow = nodes ? nodes->find("shadowRootType") : nullptr;
    const JsonArray& shadowAt = array(shadow, "index");
    const JsonArray& shadowType = array(shadow, "value");
    size_t count = backend.size();
    std::vector<char> sealed(count, 0);
    for (size_t k = 0; k < shadowAt.size() && k < shadowType.size(); k++) {
      double i = shadowAt[k].asNumber();
      std::string_view t = text(shadowType[k]);
      if (i >= 0 && i < static_cast<double>(count) && (t == "closed" || t == "user-agent")) {
        sealed[static_cast<size_t>(i)] = 1;
      }
    }
    std::vector<std::string_view> cursor(count), display(count);
    const JsonValue* layout = doc.find("layout");
    const JsonArray& at = array(layout, "nodeIndex");
    const JsonArray& styles = array(layout, "styles");
    for (size_t k = 0; k < at.size() && k < styles.size(); k++) {
      double i = at[k].asNumber();
      const JsonArray& st = styles[k].asArray();
      if (i < 0 || i >= static_cast<double>(count) || st.size() < 2 || !cursor[static_cast<size_t>(i)].empty()) continue;
      cursor[static_cast<size_t>(i)] = text(st[0]);
      display[static_cast<size_t>(i)] = text(st[1]);
    }
    for (size_t i = 0; i < count; i++) {
      double p = i < parent.size() ? parent[i].asNumber() : -1;
      size_t up = p >= 0 && p < static_cast<double>(i) ? static_cast<size_t>(p) : i;
      if (up != i && sealed[up]) sealed[i] = 1;
      int64_t id = static_cast<int64_t>(backend[i].asNumber());
      NodeFacts f;
      f.sealed = sealed[i];
      f.inlineBox = display[i] == "inline";
      f.clickable = cursor[i] == "pointer" && (up == i || cursor[up] != "pointer");
      if (i < attrs.size()) {
        const JsonArray& a = attrs[i].asArray();
        for (size_t k = 0; k + 1 < a.size(); k += 2) {
          std::string_view key = text(a[k]);
          std::string_view value = text(a[k + 1]);
          if (key == "placeholder") f.placeholder = std::string(value);
          if (key == "title") f.title = std::string(value);
          if (key == "value") f.value = std::string(value);
        }
      }
      std::string_view tag = i < name.size() ? text(name[i]) : "";
      if ((i < type.size() && type[i].asNumber() == 9) || tag == "HTML" || tag == "BODY") pageWide.insert(id);
      facts.nodes.insert_or_assign(id, std::move(f));
    }
  }
  const JsonValue* list = listeners ? listeners->find("listeners") : nullptr;
  if (list && list->isArray()) {
    for (const JsonValue& l : list->asArray()) {
      std::string_view type = jsonStr(&l, "type");
      if (!oneOf(type, {"click", "dblclick", "auxclick", "contextmenu", "mousedown", "mouseup", "pointerdown",
                        "pointerup", "touchstart", "touchend"})) {
        continue;
      }
      int64_t id = static_cast<int64_t>(jsonNum(&l, "backendNodeId"));
      auto it = facts.nodes.find(id);
      if (it != facts.nodes.end() && !pageWide.count(id)) it->second.clickable = true;
    }
  }
  return facts;
}

namespace {

// What a session tells of a frame in its process: the frame's
// accessibility tree (frameId empty: the session's own frame's) and,
// with withFacts, the DOM's facts of every document of the session.
struct SessionRead {
  JsonDoc tree;
  std::optional<PageFacts> facts;
  // With withFacts and frameTree, the frame tree asked right behind the
  // reads: the browser answers in order, so a document that changed
  // meanwhile shows in it.
  std::optional<Result<JsonDoc>> frames{};
};

Result<SessionRead> readSession(CDPConn* conn, std::string_view frameId, bool withFacts, bool frameTree = false) {
  JsonValue treeParams =
      frameId.empty() ? JsonValue::object({}) : JsonValue::object({{"frameId", JsonValue::string(frameId)}});
  if (!withFacts) {
    auto tree = conn->sendCDP("Accessibility.getFullAXTree", &treeParams);
    if (!tree) return fail("arbol de accesibilidad: ", tree.error());
    return SessionRead{std::move(*tree), std::nullopt};
  }
  // The listeners are read through the page's document, taken in a group
  // of objects of their own, let go of before anything else runs.
  JsonValue docExpr = JsonValue::object({{"expression", JsonValue::string("document")},
                                         {"objectGroup", JsonValue::string(kListenersGroup)}});
  auto doc = conn->sendCDP("Runtime.evaluate", &docExpr);
  if (!doc) return fail("el documento: ", doc.error());
  // The reads are independent: all asked at once, so that the browser
  // works on the next while the answer to the one before is on its way
  // and decoded. It answers them in the order they come, and takes as
  // long for them in either order: the tree first, the longest, whose
  // answer is then decoded while the browser captures the DOM.
  JsonValue captureParams = JsonValue::object(
      {{"computedStyles", JsonValue::array({JsonValue::string("cursor"), JsonValue::string("display")})}});
  JsonValue listenerParams =
      JsonValue::object({{"objectId", JsonValue::string(jsonStr(jsonObj(&doc->root, "result"), "objectId"))},
                         {"depth", JsonValue::number(-1)},
                         {"pierce", JsonValue::boolean(true)}});
  std::vector<CdpCommand> reads{{"Accessibility.getFullAXTree", &treeParams},
                                // What the DOM adds: who answers a pointer, what no script
                                // reaches, what is laid out inline, the attributes that tell
                                // controls apart.
                                {"DOMSnapshot.captureSnapshot", &captureParams},
                                {"DOMDebugger.getEventListeners", &listenerParams}};
  if (frameTree) reads.push_back({"Page.getFrameTree", nullptr});
  auto answers = conn->sendAll(reads);
  JsonValue group = JsonValue::object({{"objectGroup", JsonValue::string(kListenersGroup)}});
  auto released = conn->post("Runtime.releaseObjectGroup", &group);
  auto& tree = answers[0];
  auto& captured = answers[1];
  auto& listeners = answers[2];
  std::optional<Result<JsonDoc>> frames;
  if (frameTree) frames = std::move(answers[3]);
  if (!tree) return fail("arbol de accesibilidad: ", tree.error());
  if (!captured) return fail("el DOM: ", captured.error());
  if (!listeners) return fail("los manejadores de eventos: ", listeners.error());
  if (!released) return fail("los manejadores de eventos: ", released.error());
  std::optional<PageFacts> facts = pageFacts(captured->root, &listeners->root);
  return SessionRead{std::move(*tree), std::move(facts), std::move(frames)};
}

bool holdsFrame(const JsonValue& nodes) {
  for (const JsonValue& n : nodes.asArray()) {
    if (jsonStr(jsonObj(&n, "role"), "value") == "Iframe" && n.find("backendDOMNodeId")) return true;
  }
  return false;
}

// Puts the outline of each frame that frame `at` of the page holds under
// its <iframe> element's line in `lines` (frame `at`'s outline), one
// level deeper, and so on inside them. A frame that cannot be read keeps
// its line alone. `facts` holds what was read of each session.
void addFrames(PageFrames& frames, size_t at, std::string_view loaderId, std::vector<OutlineNode>& lines,
               const OutlineOpts& opts, std::unordered_map<CDPConn*, std::optional<PageFacts>>& facts,
               int64_t depthLeft) {
  auto all = frames.list();
  if (!all || depthLeft <= 0) return;
  const std::vector<PageFrame>& list = **all;
  for (size_t c = 1; c < list.size(); c++) {
    if (list[c].parent != at) continue;
    auto world = frames.world(c);
    if (!world) continue;
    std::string ownerRef = formatRef(Ref{(*world)->ownerNode(), docToken(loaderId)});
    auto line = std::find_if(lines.begin(), lines.end(), [&](const OutlineNode& o) { return o.ref == ownerRef; });
    if (line == lines.end()) continue;
    const PageFrame& f = list[c];
    bool own = f.session != list[at].session;
    auto known = facts.find(f.session);
    auto read = readSession(f.session, own ? std::string_view() : std::string_view(f.id), known == facts.end());
    if (!read) continue;
    if (known == facts.end()) known = facts.emplace(f.session, std::move(read->facts)).first;
    const JsonValue* nodes = read->tree.root.find("nodes");
    if (!nodes || !nodes->isArray()) continue;
    auto inner = buildOutline(*nodes, f.loaderId, OutlineOpts{.interactive = opts.interactive},
                              known->second ? &*known->second : nullptr);
    if (!inner) continue;
    bool nested = holdsFrame(*nodes);
    read->tree = JsonDoc();
    if (nested) addFrames(frames, c, f.loaderId, *inner, opts, facts, depthLeft - 1);
    int64_t base = line->level + 1;
    size_t after = static_cast<size_t>(line - lines.begin()) + 1;
    while (after < lines.size() && lines[after].level >= base) after++;
    for (OutlineNode& o : *inner) o.level += base;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), std::make_move_iterator(inner->begin()),
                 std::make_move_iterator(inner->end()));
  }
}

// Frames nest at most this deep in the outline (the browser itself
// stops loading frames nested deeper than a few dozen).
constexpr int64_t kMaxFrameNesting = 64;

}  // namespace

Result<std::vector<OutlineNode>> CdpSnapshot(CDPConn* conn, const SnapshotOpts& opts) {
  if (!conn) return fail("cdp snapshot: conexion nula");
  PageWorld top(conn);
  auto in = enterFrame(top, opts.frame);
  if (!in) return fail("cdp snapshot: ", in.error());
  return worldSnapshot(**in, opts);
}

Result<std::vector<OutlineNode>> worldSnapshot(PageWorld& world, const SnapshotOpts& opts) {
  CDPConn* conn = world.conn();
  if (!conn) return fail("cdp snapshot: conexion nula");
  OutlineOpts outline = opts.outline;
  if (!opts.selector.empty()) {
    // The element the selector names, and its backendNodeId.
    auto found = bySelector(opts.selector).find(world, std::nullopt);
    if (!found) return fail(fmt::format("cdp snapshot: buscar {}: ", quote(opts.selector)), found.error());
    if (!*found) return fail(fmt::format("cdp snapshot: elemento {} no encontrado en el DOM", quote(opts.selector)));
    JsonValue params = JsonValue::object({{"objectId", JsonValue::string((*found)->objectID)}});
    auto node = conn->sendCDP("DOM.describeNode", &params);
    if (!node) return fail("cdp snapshot: describir el elemento: ", node.error());
    outline.root = static_cast<int64_t>(jsonNum(jsonObj(&node->root, "node"), "backendNodeId"));
    if (outline.root <= 0) return fail("cdp snapshot: describir el elemento: la respuesta no trae backendNodeId");
  }
  auto before = world.loaderId();
  if (!before) return fail("cdp snapshot: ", before.error());
  auto read =
      readSession(conn, world.sessionRoot() ? std::string_view() : std::string_view(world.frameId()), true, true);
  if (!read) return fail("cdp snapshot: ", read.error());
  if (!*read->frames) return fail("cdp snapshot: cdp frame tree: ", read->frames->error());
  auto after = world.loaderIn(**read->frames);
  if (!after) return fail("cdp snapshot: ", after.error());
  if (*after != *before) return fail("cdp snapshot: la pagina cambio de documento durante la lectura");
  const JsonValue* nodes = read->tree.root.find("nodes");
  if (!nodes || !nodes->isArray()) return fail("cdp snapshot: la respuesta no trae nodes");
  auto out = buildOutline(*nodes, *before, outline, read->facts ? &*read->facts : nullptr);
  if (!out && !opts.selector.empty()) {
    return fail(fmt::format("cdp snapshot: elemento {}: ", quote(opts.selector)), out.error());
  }
  if (!out) return fail("cdp snapshot: ", out.error());
  // The frames' content, only for a page that has frames.
  if (holdsFrame(*nodes)) {
    read->tree = JsonDoc();
    std::unordered_map<CDPConn*, std::optional<PageFacts>> facts;
    facts.emplace(conn, std::move(read->facts));
    addFrames(world.frames(), world.frames().indexOf(&world), *before, *out, outline, facts, kMaxFrameNesting);
  }
  return out;
}

}  // namespace brovik
