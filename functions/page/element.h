// Finding the element an action names and waiting until it can take the
// action: attached, visible, stable, enabled, not covered.
//
// Every action on an element goes through waitActionable: the element is
// found once into a handle in brovik's world (world.h) and checked there;
// it is found again only when it left the document. What names the
// element (a selector, a text, ...) is a Locator, so that each way of
// naming one is checked the same way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "functions/page/ref.h"
#include "functions/page/world.h"
#include "functions/support/error.h"

namespace brovik {

// How the element an action names is found, at each attempt anew until
// it is there.
struct Locator {
  // What the messages call it after "elemento ": a quoted selector.
  std::string name;
  // The message when nothing was found by the end of the wait.
  std::string notFound;
  // Finds it in the world: a handle, nothing when it is not there (yet),
  // or an error no later attempt can mend (a selector the page refuses).
  std::function<Result<std::optional<ElementHandle>>(PageWorld&, Deadline)> find;
  // Whether find's errors are told after the action's step and the name
  // ("obtener coordenadas de \"#b\": ..."), or as they are (a search
  // that names its own step).
  bool findErrorsNamed = true;
  // Whether it names one element only (a ref): once that element left
  // the document, find never takes another in its place.
  bool single = false;
  // When set, what waitActionable finds the element with instead: find
  // without its last look at the node (what kInDocument tells), which the
  // first check of the node then makes in the same call; a node that
  // fails it ends the wait with refused(what kInDocument answered).
  std::function<Result<std::optional<ElementHandle>>(PageWorld&, Deadline)> findUnchecked;
  std::function<Error(std::string_view what)> refused;
};

// The first element the CSS selector matches: in the document, and when
// nothing there does, inside the open shadow roots (kQuerySelector).
Locator bySelector(std::string_view selector);

// The element a ref names, in the document it was found in and nowhere
// else: when that document has gone, or the element left it, the find
// fails at once with "ref \"e41-7c2a\" obsoleta: ..." and no other
// element is ever taken in its place.
Locator byRef(const Ref& ref);

// An element named by what its user sees of it: its accessible role
// and name (as the outline prints them), the label of a form control, or
// one of its attributes placeholder, alt, title or data-testid.
struct ElementQuery {
  enum Kind { Role, Label, Placeholder, Alt, Title, TestId };
  Kind kind = Role;
  std::string text;  // the role, label, placeholder, alt, title or test id
  // With Role: the name, a substring of it in any case unless exact
  // (then the whole name, case and all), white space collapsed in both;
  // empty: any name. The other kinds match their text so (a substring,
  // in any case, or whole with exact; a test id whole).
  std::string name;
  bool exact = false;
};

// The element the query names: exactly one. None there (yet) is found
// again at the next attempt, until the wait ends with "elemento con rol
// \"button\" y nombre \"Guardar\" no encontrado"; several fail at once,
// listing the first kMaxCandidates as outline lines with their refs so
// that the caller can choose one. Roles come from the outline (only
// lines with a ref can be acted on); the other kinds are looked for by a
// script in the document and its open shadow roots.
Locator byQuery(const ElementQuery& query);
inline constexpr size_t kMaxCandidates = 5;

// A frame named from the main document down: each a CSS selector of an
// <iframe> (or <frame>) element in the document of the frame before.
using FramePath = std::vector<std::string>;

// The world of the frame the path names (the main world itself for an
// empty path), or why there is none, one line: "marco \"#pay\": ningun
// elemento coincide", "... no es un iframe (es <div>)", "... el iframe no
// tiene documento".
Result<PageWorld*> enterFrame(PageWorld& main, const FramePath& path, Deadline deadline = std::nullopt);

// The path in its text form, "F >> G"; a usage error when a part is
// empty.
Result<FramePath> parseFramePath(std::string_view text);

// What names the element of an action: a CSS selector, a ref or a query,
// one of the three. A selector converts to it, as every caller that names
// elements by selector did before refs.
struct ElementTarget {
  ElementTarget() = default;
  ElementTarget(std::string_view sel) : selector(sel) {}
  ElementTarget(const char* sel) : selector(sel) {}
  ElementTarget(const std::string& sel) : selector(sel) {}
  ElementTarget(const Ref& r) : ref(r) {}
  ElementTarget(const ElementQuery& q) : query(q) {}

  std::string selector;
  std::optional<Ref> ref;
  std::optional<ElementQuery> query;
  // The frame the selector or query is looked for in (empty: the main
  // document). A ref knows its own frame.
  FramePath frame{};

  // Names nothing: no selector, no ref and no query.
  bool empty() const { return selector.empty() && !ref && !query; }
};

// bySelector, byRef or byQuery, as the target says, in its frame.
Locator locate(const ElementTarget& target);

// The same locator, looking for its element in the frame the path names.
Locator inFrame(Locator loc, FramePath path);

// What an action asks of its element besides being attached and shown.
struct Checks {
  // An element of this tag ("select"); another kind of element fails at
  // once, since no wait makes it one.
  std::string tag{};
  bool scroll = false;   // scrolled to the middle of the view first
  bool stable = false;   // not animated, and the same box at two animation frames
  bool enabled = false;  // not a disabled control, nor inside one
  bool hit = false;      // a pointer at its visible part reaches it, not what covers it
  // Whether it must be shown. An action that needs no pointer nor
  // keyboard (a file input's files) takes a hidden element too (a page
  // often hides its file input behind a button of its own); the place is
  // then all zero.
  bool shown = true;
  // Where the pointer goes, from the top left corner of the element's
  // padding box (inside its border), in CSS pixels; none: the middle of
  // its first visible part. With hit, that point must be visible and
  // reach the element; a point outside the box fails at once.
  std::optional<std::pair<double, double>> position{};
  // The action's first step in the page, when it has one: a function run
  // with `this` the element right after the checks passed, in the same
  // call, with thenArgs; its value comes back as Actionable::then.
  std::string_view then{};
  JsonArray thenArgs{};
};

// The element's place once it passed the checks, in CSS pixels.
struct Placement {
  double x = 0, y = 0;  // where the pointer goes, relative to the viewport
  double left = 0, top = 0, width = 0, height = 0;  // its bounding box, relative to the viewport
  double scrollX = 0, scrollY = 0;                  // the page's scroll offsets
  double viewportWidth = 0, viewportHeight = 0;     // innerWidth and innerHeight
};

struct Actionable {
  ElementHandle element;
  Placement at;
  JsonDoc then;  // what Checks::then returned (null without one)
};

// Finds the element and checks it until it passes, retrying both (a short
// pause between attempts) for `timeout`; zero tries once. At the end the
// error is that of the check that failed last ("elemento \"#b\"
// cubierto por <div class=\"overlay\">"), or loc.notFound when the
// element never was there. A failure no retry can mend (a selector the
// page refuses, the connection lost, a dialog opening) ends the wait at
// once, and so does an element of another tag than checks.tag
// ("elemento \"#x\" no es un select (es <div>)"); the failures of the
// page's own scripts are put after `doing` and the element's name
// ("obtener coordenadas de \"#b\": ...").
//
// A stable element is measured twice, at two animation frames: `approach`
// (when given) runs between the two with the first measurement's place,
// for an action to bring its pointer there, so that the frames that move
// waits for are those the comparison needs; its error ends the wait.
using Approach = std::function<Status(const Placement&)>;
Result<Actionable> waitActionable(PageWorld& world, const Locator& loc, const Checks& checks,
                                  std::chrono::nanoseconds timeout, std::string_view doing,
                                  const Approach& approach = {});

// How long an action waits for its element unless told otherwise.
inline constexpr std::chrono::seconds kActionTimeout{5};

}  // namespace brovik
