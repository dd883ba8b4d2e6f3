// Finding an element and waiting until it can take an action.

#include "functions/page/element.h"

#include <algorithm>

#include <fmt/format.h>

#include "functions/page/element_js.h"
#include "functions/page/navigate.h"
#include "functions/page/snapshot.h"
#include "functions/support/cancel.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"
#include "functions/support/spaces.h"

namespace brovik {

// The quoted selector is built once and serves both the not-found message and the name put before
// later errors.
Locator bySelector(std::string_view selector) {
  Locator loc;
  loc.name = quote(selector);
  loc.notFound = fmt::format("elemento {} no encontrado en el DOM", loc.name);
  // The lambda keeps its own string, since the view passed in may be gone by the time a later
  // attempt runs.
  loc.find = [sel = std::string(selector)](PageWorld& world, Deadline deadline) {
    return world.callElement(kQuerySelector, {JsonValue::string(sel), JsonValue::boolean(false)}, deadline);
  };
  return loc;
}

namespace {

// Why the node a ref names cannot take an action, from what kInDocument
// found it to be.
std::string notAnElement(std::string_view what) {
  if (what.starts_with("closed ")) {
    return fmt::format("no es accesible: esta dentro de la raiz de sombra cerrada de <{}>", what.substr(7));
  }
  std::string_view is = what == "document"  ? "el documento"
                        : what == "text"    ? "un nodo de texto"
                        : what == "comment" ? "un comentario"
                        : what == "shadow"  ? "una raiz de sombra"
                        : what == "fragment" ? "un fragmento de documento"
                                             : "un nodo que no es elemento";
  return fmt::format("no es un elemento: es {}", is);
}

}  // namespace

Locator byRef(const Ref& ref) {
  Locator loc;
  loc.name = quote(formatRef(ref));
  std::string stale = fmt::format("ref {} obsoleta: ", loc.name);
  loc.notFound = stale + "el elemento ya no esta en el documento";
  loc.findErrorsNamed = false;
  loc.single = true;
  // What kInDocument's answer for the node makes of the ref.
  loc.refused = [ref, gone = loc.notFound](std::string_view what) {
    if (what == "gone" || what.empty()) return Error{gone};
    return Error{fmt::format("ref {} {}", quote(formatRef(ref)), notAnElement(what))};
  };
  loc.findUnchecked = [ref, stale, gone = loc.notFound, refused = loc.refused](
                          PageWorld& world, Deadline deadline) -> Result<std::optional<ElementHandle>> {
    // The world first, then the document's identity: a navigation in
    // between shows as another loader id, one after as a world gone. The
    // node is resolved in this world in the same round trip, and taken
    // only when the document is the ref's.
    std::string loader;
    auto node = world.resolveNode(ref.node, deadline, &loader);
    if (!node && loader.empty()) return std::unexpected(node.error());
    if (docToken(loader) == ref.doc) {
      // A context kept from an earlier document fails the node: once more
      // on its own, where a new world is made.
      if (!node) node = world.resolveNode(ref.node, deadline);
      if (!node) return std::unexpected(node.error());
      if (!*node) return fail(gone);
      return node;
    }
    // The node in one world, and what it is there.
    auto lookIn = [&](PageWorld& in) -> Result<std::pair<std::optional<ElementHandle>, std::string>> {
      auto el = in.resolveNode(ref.node, deadline);
      if (!el) return std::unexpected(el.error());
      if (!*el) return std::pair{std::optional<ElementHandle>(), std::string("gone")};
      auto here = in.callValueOn(**el, kInDocument, {}, deadline);
      if (!here) return std::unexpected(here.error());
      std::string what(here->root.asString());
      return std::pair{std::move(*el), what.empty() ? std::string("gone") : what};
    };
    // Another frame's document: those of the page's frames whose
    // document has the token, each world made first and its document
    // read after. The node is taken where it is in that document alone;
    // found in two (their tokens and node ids alike), it is neither.
    auto frames = world.frames().list(deadline);
    if (!frames) return std::unexpected(frames.error());
    std::optional<std::pair<std::optional<ElementHandle>, std::string>> found;
    bool any = false;
    for (size_t i = 1; i < (*frames)->size(); i++) {
      if (docToken((**frames)[i].loaderId) != ref.doc) continue;
      auto in = world.frames().world(i, deadline);
      if (!in) continue;  // its frame went meanwhile
      auto now = (*in)->loaderId(deadline);
      if (!now || docToken(*now) != ref.doc) continue;
      any = true;
      auto seen = lookIn(**in);
      if (!seen) {
        if (documentGone(seen.error())) continue;
        return std::unexpected(seen.error());
      }
      if (seen->second == "gone") continue;
      if (found) return fail(stale + "su documento no se distingue del de otro marco");
      found = std::move(*seen);
    }
    if (!any) return fail(stale + "su documento ya no esta (navegacion, recarga o marco reemplazado)");
    if (!found) return fail(gone);
    if (found->second != "ok") return std::unexpected(refused(found->second));
    return std::move(found->first);
  };
  loc.find = [unchecked = loc.findUnchecked, refused = loc.refused](
                 PageWorld& world, Deadline deadline) -> Result<std::optional<ElementHandle>> {
    auto node = unchecked(world, deadline);
    if (!node || !*node) return node;
    auto here = (*node)->world->callValueOn(**node, kInDocument, {}, deadline);
    if (!here) return std::unexpected(here.error());
    if (std::string_view what = here->root.asString(); what != "ok") return std::unexpected(refused(what));
    return node;
  };
  return loc;
}

namespace {


// What the messages call the element a query names, after "elemento ".
std::string queryName(const ElementQuery& q) {
  switch (q.kind) {
    case ElementQuery::Role:
      if (q.name.empty()) return fmt::format("con rol {}", quote(q.text));
      return fmt::format("con rol {} y nombre{} {}", quote(q.text), q.exact ? " exacto" : "", quote(q.name));
    case ElementQuery::Label: return fmt::format("con etiqueta{} {}", q.exact ? " exacta" : "", quote(q.text));
    case ElementQuery::Placeholder: return fmt::format("con placeholder{} {}", q.exact ? " exacto" : "", quote(q.text));
    case ElementQuery::Alt: return fmt::format("con alt{} {}", q.exact ? " exacto" : "", quote(q.text));
    case ElementQuery::Title: return fmt::format("con title{} {}", q.exact ? " exacto" : "", quote(q.text));
    case ElementQuery::TestId: return fmt::format("con test-id {}", quote(q.text));
  }
  return {};
}

std::string_view queryKind(ElementQuery::Kind kind) {
  switch (kind) {
    case ElementQuery::Label: return "label";
    case ElementQuery::Placeholder: return "placeholder";
    case ElementQuery::Alt: return "alt";
    case ElementQuery::Title: return "title";
    case ElementQuery::TestId: return "testid";
    case ElementQuery::Role: break;
  }
  return "role";
}


bool nameMatches(const ElementQuery& q, std::string_view name) {
  if (q.name.empty()) return true;
  const std::string want = collapseSpaces(q.name), have = collapseSpaces(name);
  if (q.exact) return have == want;
  return asciiLower(have).find(asciiLower(want)) != std::string::npos;
}

// One outline line, as snapshot prints it, without its nesting.
std::string outlineLine(OutlineNode node) {
  node.level = 0;
  std::string text = outlineText({node}, 0, 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The error for several candidates: how many, and the first lines.
Error several(std::string_view name, size_t count, const std::vector<std::string>& lines) {
  std::string msg = fmt::format("{} elementos {}; elija uno por su ref (--ref):", count, name);
  for (const std::string& line : lines) msg += " " + line + ";";
  if (count > lines.size()) msg += fmt::format(" … ({} mas)", count - lines.size());
  if (msg.back() == ';') msg.pop_back();
  return Error{msg};
}

}  // namespace

Locator byQuery(const ElementQuery& query) {
  Locator loc;
  loc.name = queryName(query);
  loc.notFound = fmt::format("elemento {} no encontrado", loc.name);
  loc.findErrorsNamed = false;
  loc.find = [q = query, name = loc.name](PageWorld& world,
                                          Deadline deadline) -> Result<std::optional<ElementHandle>> {
    if (q.kind == ElementQuery::Role) {
      auto outline = worldSnapshot(world, SnapshotOpts{});
      if (!outline) return std::unexpected(outline.error());
      std::string role = asciiLower(q.text);
      // The role ARIA calls img the browser's tree calls image.
      if (role == "img") role = "image";
      // Lines with a ref first: what can be acted on. A role no such line
      // has (a heading, a dialog) is looked for among the others.
      std::vector<OutlineNode> found;
      for (bool acting : {true, false}) {
        for (const OutlineNode& n : *outline) {
          if ((acting ? n.ref.empty() : !n.ref.empty() || n.nodeRef.empty()) || asciiLower(n.role) != role ||
              !nameMatches(q, n.name)) {
            continue;
          }
          found.push_back(n);
          found.back().ref = n.nodeRef;
        }
        if (!found.empty()) break;
      }
      if (found.empty()) return std::optional<ElementHandle>();
      if (found.size() > 1) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < found.size() && i < kMaxCandidates; i++) lines.push_back(outlineLine(found[i]));
        return std::unexpected(several(name, found.size(), lines));
      }
      auto ref = parseRef(found[0].ref);
      if (!ref) return std::unexpected(ref.error());
      return byRef(*ref).find(world, deadline);
    }
    auto args = [&](int64_t index) {
      return JsonArray{JsonValue::string(queryKind(q.kind)), JsonValue::string(q.text),
                       JsonValue::number(static_cast<double>(index)), JsonValue::boolean(q.exact)};
    };
    auto count = world.callValue(kFindBy, args(-1), deadline);
    if (!count) return std::unexpected(count.error());
    auto n = static_cast<size_t>(count->root.asNumber());
    if (n == 0) return std::optional<ElementHandle>();
    if (n == 1) return world.callElement(kFindBy, args(0), deadline);
    // Several: each candidate's outline line, found by its node; one the
    // outline leaves without a ref is told by its tag and a ref of its own.
    auto loader = world.loaderId(deadline);
    if (!loader) return std::unexpected(loader.error());
    auto outline = worldSnapshot(world, SnapshotOpts{});
    if (!outline) return std::unexpected(outline.error());
    std::vector<std::string> lines;
    for (size_t i = 0; i < n && i < kMaxCandidates; i++) {
      auto el = world.callElement(kFindBy, args(static_cast<int64_t>(i)), deadline);
      if (!el) return std::unexpected(el.error());
      if (!*el) continue;
      JsonValue params = JsonValue::object({{"objectId", JsonValue::string((*el)->objectID)}});
      auto described = world.conn()->sendCDP("DOM.describeNode", &params, deadline);
      if (!described) return fail("DOM.describeNode: ", described.error());
      const JsonValue* node = jsonObj(&described->root, "node");
      Ref ref{static_cast<int64_t>(jsonNum(node, "backendNodeId")), docToken(*loader)};
      std::string refText = formatRef(ref);
      std::string line;
      for (const OutlineNode& o : *outline) {
        if (o.ref == refText) {
          line = outlineLine(o);
          break;
        }
      }
      if (line.empty()) line = fmt::format("- <{}> [ref={}]", asciiLower(jsonStr(node, "nodeName")), refText);
      lines.push_back(std::move(line));
    }
    return std::unexpected(several(name, n, lines));
  };
  return loc;
}

Locator locate(const ElementTarget& target) {
  if (target.ref) return byRef(*target.ref);
  Locator loc = target.query ? byQuery(*target.query) : bySelector(target.selector);
  return target.frame.empty() ? loc : inFrame(std::move(loc), target.frame);
}

Locator inFrame(Locator loc, FramePath path) {
  // Both finds, the one that leaves its last look to the checks as well.
  auto through = [&path](std::function<Result<std::optional<ElementHandle>>(PageWorld&, Deadline)> find) {
    return [find = std::move(find), path](PageWorld& world, Deadline deadline) -> Result<std::optional<ElementHandle>> {
      auto in = enterFrame(world.top(), path, deadline);
      if (!in) return std::unexpected(in.error());
      return find(**in, deadline);
    };
  };
  loc.find = through(std::move(loc.find));
  if (loc.findUnchecked) loc.findUnchecked = through(std::move(loc.findUnchecked));
  return loc;
}

Result<PageWorld*> enterFrame(PageWorld& main, const FramePath& path, Deadline deadline) {
  PageWorld* at = &main;
  for (const std::string& sel : path) {
    std::string name = fmt::format("marco {}: ", quote(sel));
    auto el = at->callElement(kQuerySelector, {JsonValue::string(sel), JsonValue::boolean(false)}, deadline);
    if (!el) return fail(name, el.error());
    if (!*el) return fail(name + "ningun elemento coincide");
    auto tag = at->callValueOn(**el, kLocalName, {}, deadline);
    if (!tag) return fail(name, tag.error());
    std::string_view t = tag->root.asString();
    if (t != "iframe" && t != "frame") return fail(fmt::format("{}no es un iframe (es <{}>)", name, t));
    auto in = at->frames().worldOf(**el, deadline);
    if (!in) return fail(name, in.error());
    at = *in;
  }
  return at;
}

Result<FramePath> parseFramePath(std::string_view text) {
  const std::string_view whole = text;
  FramePath path;
  for (;;) {
    size_t cut = text.find(">>");
    std::string_view part = text.substr(0, cut);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.empty()) {
      return fail(fmt::format("--frame {} no valido: cada nivel es un selector CSS (F >> G)", quote(whole)));
    }
    path.emplace_back(part);
    if (cut == std::string_view::npos) return path;
    text.remove_prefix(cut + 2);
  }
}

namespace {

// The pauses between attempts: short at first, for what settles at once
// (an animation ending, an overlay going), then steady.
constexpr std::chrono::milliseconds kRetryPauses[] = {std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                                                      std::chrono::milliseconds(100)};

// The checks of kActionable, after kInDocument's look at a node found
// without it (C.admit: else {s: 'admit', what}) and before the action's
// first step (C.then, run with the arguments A once they passed).
std::string checksThen(std::string_view then) {
  return fmt::format(
      "async function(C, A) {{\n"
      "  if (C.admit) {{\n"
      "    var what = ({}).call(this);\n"
      "    if (what !== 'ok') return {{s: 'admit', what: what}};\n"
      "  }}\n"
      "  var r = await ({}).call(this, C);\n"
      "  if (r.s === 'ok' && C.then) r.then = await ({}).apply(this, A || []);\n"
      "  return r;\n"
      "}}",
      kInDocument, kActionable, then.empty() ? std::string_view("null") : then);
}

// What a check that failed means, after "elemento <name> ".
std::string failedCheck(const JsonValue& answer, const Checks& checks) {
  std::string_view s = jsonStr(&answer, "s");
  if (s == "hidden") return "no visible";
  if (s == "hidden-point" && checks.position) {
    return fmt::format("no visible en la posicion {},{}", checks.position->first, checks.position->second);
  }
  if (s == "nopointer") {
    const JsonValue* d = answer.find("disabled");
    return d && d->asBool() ? "deshabilitado (pointer-events: none)"
                            : "no recibe eventos del puntero (pointer-events: none)";
  }
  if (s == "moving") return "en movimiento";
  if (s == "disabled") return "deshabilitado";
  if (s == "covered") return fmt::format("cubierto por {}", jsonStr(&answer, "by"));
  return fmt::format("no comprobable: respuesta inesperada {}", quote(s));
}

// An element's place in its frame, made the top page's: the point and
// the box moved through every frame's <iframe> element on the way up,
// and with `hit` checked at each that the point is visible there and
// reaches that element. "" when it is; else what the messages add after
// the element's name ("cubierto por <div>"), or "detached" when a frame
// on the way left its parent.
Result<std::string> throughFrames(PageWorld& inner, Placement& at, const Checks& checks, Deadline deadline) {
  for (PageWorld* w = &inner; w->parent(); w = w->parent()) {
    auto owner = w->ownerElement(deadline);
    if (!owner && !documentGone(owner.error())) return std::unexpected(owner.error());
    if (!owner || !*owner) return std::string("detached");
    JsonValue asked = JsonValue::object({
        {"x", JsonValue::number(at.x)},
        {"y", JsonValue::number(at.y)},
        {"l", JsonValue::number(at.left)},
        {"t", JsonValue::number(at.top)},
        {"scroll", JsonValue::boolean(checks.scroll)},
        {"hit", JsonValue::boolean(checks.hit)},
    });
    auto answer = w->parent()->callValueOn(**owner, kFramePoint, {asked}, deadline);
    if (!answer) return std::unexpected(answer.error());
    const JsonValue& a = answer->root;
    std::string_view s = jsonStr(&a, "s");
    if (s == "detached") return std::string("detached");
    if (s == "hidden") return std::string("no visible");
    if (s == "covered") return fmt::format("cubierto por {}", jsonStr(&a, "by"));
    if (s != "ok") return fmt::format("no comprobable: respuesta inesperada {}", quote(s));
    at.x = jsonNum(&a, "x");
    at.y = jsonNum(&a, "y");
    at.left = jsonNum(&a, "l");
    at.top = jsonNum(&a, "t");
    at.scrollX = jsonNum(&a, "sx");
    at.scrollY = jsonNum(&a, "sy");
    at.viewportWidth = jsonNum(&a, "iw");
    at.viewportHeight = jsonNum(&a, "ih");
  }
  return std::string();
}

}  // namespace

Result<Actionable> waitActionable(PageWorld& world, const Locator& loc, const Checks& checks,
                                  std::chrono::nanoseconds timeout, std::string_view doing, const Approach& approach) {
  const auto deadline = saturatingAdd(Clock::now(), std::max(timeout, std::chrono::nanoseconds::zero()));
  // A page that does not answer an attempt ends the wait a little after
  // its deadline; a single attempt has the session's own limit.
  const Deadline attemptDeadline =
      timeout > std::chrono::nanoseconds::zero() ? Deadline(saturatingAdd(deadline, kAttemptGrace)) : std::nullopt;
  // A pointer needs the tab in front: a tab in the background is brought
  // there once, at its first check.
  bool front = checks.hit;
  const std::string checking = checksThen(checks.then);
  // Whether the element was found without its last look, which the next
  // check makes.
  bool admit = false;
  auto asked = [&](bool since, bool then) {
    JsonValue c = JsonValue::object({
        {"tag", JsonValue::string(checks.tag)},
        // The second look at a stable element compares it where it was:
        // scrolling it again could put a moving one back in its place.
        {"scroll", JsonValue::boolean(checks.scroll && !since)},
        {"stable", JsonValue::boolean(checks.stable)},
        {"since", JsonValue::boolean(since)},
        {"enabled", JsonValue::boolean(checks.enabled)},
        {"hit", JsonValue::boolean(checks.hit)},
        {"shown", JsonValue::boolean(checks.shown)},
        {"pos", checks.position ? JsonValue::array({JsonValue::number(checks.position->first),
                                                    JsonValue::number(checks.position->second)})
                                : JsonValue()},
        {"front", JsonValue::boolean(front)},
    });
    // Asked only when wanted: an absent member reads as false.
    if (admit) c.mutableObject().push_back({"admit", JsonValue::boolean(true)});
    if (then) c.mutableObject().push_back({"then", JsonValue::boolean(true)});
    return c;
  };
  auto scriptFailed = [&](const Error& e) { return fail(fmt::format("{} {}: ", doing, loc.name), e); };

  std::optional<ElementHandle> element;
  std::string last = loc.notFound;
  for (size_t attempt = 0;; attempt++) {
    if (!element) {
      admit = static_cast<bool>(loc.findUnchecked);
      auto found = admit ? loc.findUnchecked(world, attemptDeadline) : loc.find(world, attemptDeadline);
      if (!found && !documentGone(found.error())) {
        return loc.findErrorsNamed ? scriptFailed(found.error()) : std::unexpected(found.error());
      }
      if (found) element = std::move(*found);
      if (!element) last = loc.notFound;
    }
    // A stable element is looked at twice: measured, then (the pointer
    // brought there meanwhile, when the action has one) measured again
    // at a later frame, and taken when nothing moved it in between. The
    // frames the pointer's move waits for serve the comparison, which
    // then waits for none of its own.
    const int looks = checks.stable ? 2 : 1;
    for (int look = 0; element && look < looks; look++) {
      const bool then = !checks.then.empty() && look == looks - 1;
      JsonArray args{asked(look > 0, then)};
      if (then) args.push_back(JsonValue::array(checks.thenArgs));
      auto answer = world.callValueOn(*element, checking, args, attemptDeadline);
      if (!answer && !documentGone(answer.error())) return scriptFailed(answer.error());
      std::string_view s = answer ? jsonStr(&answer->root, "s") : "detached";
      if (s == "admit" && loc.refused) return std::unexpected(loc.refused(jsonStr(&answer->root, "what")));
      admit = false;
      if (s == "ok") {
        const JsonValue& a = answer->root;
        Placement at{jsonNum(&a, "x"),  jsonNum(&a, "y"),  jsonNum(&a, "l"),  jsonNum(&a, "t"),  jsonNum(&a, "w"),
                     jsonNum(&a, "h"),  jsonNum(&a, "sx"), jsonNum(&a, "sy"), jsonNum(&a, "iw"), jsonNum(&a, "ih")};
        // An element in a frame: its place in the top page.
        if (element->world && element->world->parent()) {
          auto placed = throughFrames(*element->world, at, checks, attemptDeadline);
          if (!placed && !documentGone(placed.error())) return scriptFailed(placed.error());
          std::string why = placed ? *placed : std::string("detached");
          if (why == "detached") {
            element.reset();
            last = loc.notFound;
            break;
          }
          if (!why.empty()) {
            last = fmt::format("elemento {} {}", loc.name, why);
            break;
          }
        }
        if (checks.stable && look == 0) {
          if (approach) {
            if (auto st = approach(at); !st) return std::unexpected(st.error());
          }
          continue;
        }
        Actionable done{std::move(*element), at, {}};
        if (then) {
          if (const JsonValue* v = a.find("then")) done.then.root = *v;
          done.then.storage = std::move(answer->storage);
        }
        return done;
      }
      if (s == "tag") {
        return fail(fmt::format("elemento {} no es un {} (es <{}>)", loc.name, checks.tag, jsonStr(&answer->root, "tag")));
      }
      if (s == "background") {
        if (auto r = world.conn()->sendCDP("Page.bringToFront", nullptr, attemptDeadline); !r) {
          return fail("Page.bringToFront: ", r.error());
        }
        // The page learns it is shown a moment later.
        if (auto r = world.callValue(kWhenShown, {}, attemptDeadline); !r && !documentGone(r.error())) {
          return scriptFailed(r.error());
        }
        // The same look again, now in front.
        front = false;
        look--;
        continue;
      }
      if (s == "outside") {
        return fail(fmt::format("posicion {},{} fuera del elemento ({}x{})", checks.position->first,
                                checks.position->second, jsonNum(&answer->root, "w"), jsonNum(&answer->root, "h")));
      }
      if (s == "detached") {
        // Gone from the document: whatever the locator names now.
        element.reset();
        last = loc.notFound;
      } else {
        last = fmt::format("elemento {} {}", loc.name, failedCheck(answer->root, checks));
      }
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    auto pause = kRetryPauses[std::min(attempt, std::size(kRetryPauses) - 1)];
    world.conn()->waitEvents(now + std::min<std::chrono::nanoseconds>(pause, deadline - now),
                             [] { return cancelRequested(); });
    if (cancelRequested()) return fail(std::string(kCancelled));
  }
  return fail(last);
}

}  // namespace brovik
