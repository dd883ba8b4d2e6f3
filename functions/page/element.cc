// Finding an element and waiting until it can take an action.

#include "functions/page/element.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "functions/page/element_js.h"
#include "functions/page/navigate.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

Locator bySelector(std::string_view selector) {
  Locator loc;
  loc.name = quote(selector);
  loc.notFound = fmt::format("elemento {} no encontrado en el DOM", loc.name);
  loc.find = [sel = std::string(selector)](PageWorld& world, Deadline deadline) {
    return world.callElement(kQuerySelector, {JsonValue::string(sel), JsonValue::boolean(false)}, deadline);
  };
  return loc;
}

Locator byRef(const Ref& ref) {
  Locator loc;
  loc.name = quote(formatRef(ref));
  std::string stale = fmt::format("ref {} obsoleta: ", loc.name);
  loc.notFound = stale + "el elemento ya no esta en el documento";
  loc.findErrorsNamed = false;
  loc.single = true;
  loc.find = [ref, stale, gone = loc.notFound](PageWorld& world,
                                               Deadline deadline) -> Result<std::optional<ElementHandle>> {
    // The world first, then the document's identity: a navigation in
    // between shows as another loader id, one after as a world gone.
    auto loader = world.loaderId(deadline);
    if (!loader) return std::unexpected(loader.error());
    if (docToken(*loader) != ref.doc) {
      return fail(stale + "su documento ya no esta (navegacion, recarga o marco reemplazado)");
    }
    auto node = world.resolveNode(ref.node, deadline);
    if (!node) return std::unexpected(node.error());
    if (!*node) return fail(gone);
    auto here = world.callValueOn(**node, kInDocument, {}, deadline);
    if (!here) return std::unexpected(here.error());
    if (!here->root.asBool()) return fail(gone);
    return node;
  };
  return loc;
}

Locator locate(const ElementTarget& target) { return target.ref ? byRef(*target.ref) : bySelector(target.selector); }

namespace {

// The pauses between attempts: short at first, for what settles at once
// (an animation ending, an overlay going), then steady.
constexpr std::chrono::milliseconds kRetryPauses[] = {std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                                                      std::chrono::milliseconds(100)};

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

}  // namespace

Result<Actionable> waitActionable(PageWorld& world, const Locator& loc, const Checks& checks,
                                  std::chrono::nanoseconds timeout, std::string_view doing) {
  const auto deadline = saturatingAdd(Clock::now(), std::max(timeout, std::chrono::nanoseconds::zero()));
  // A page that does not answer an attempt ends the wait a little after
  // its deadline; a single attempt has the session's own limit.
  const Deadline attemptDeadline =
      timeout > std::chrono::nanoseconds::zero() ? Deadline(saturatingAdd(deadline, kAttemptGrace)) : std::nullopt;
  auto ask = [&](bool front) {
    return JsonValue::object({
      {"tag", JsonValue::string(checks.tag)},
      {"scroll", JsonValue::boolean(checks.scroll)},
      {"stable", JsonValue::boolean(checks.stable)},
      {"enabled", JsonValue::boolean(checks.enabled)},
      {"hit", JsonValue::boolean(checks.hit)},
      {"shown", JsonValue::boolean(checks.shown)},
      {"pos", checks.position ? JsonValue::array({JsonValue::number(checks.position->first),
                                                  JsonValue::number(checks.position->second)})
                              : JsonValue()},
      {"front", JsonValue::boolean(front)},
    });
  };
  // A pointer needs the tab in front: a tab in the background is brought
  // there once, at its first check.
  JsonValue asked = ask(checks.hit);
  auto scriptFailed = [&](const Error& e) { return fail(fmt::format("{} {}: ", doing, loc.name), e); };

  std::optional<ElementHandle> element;
  std::string last = loc.notFound;
  for (size_t attempt = 0;; attempt++) {
    if (!element) {
      auto found = loc.find(world, attemptDeadline);
      if (!found && !documentGone(found.error())) {
        return loc.findErrorsNamed ? scriptFailed(found.error()) : std::unexpected(found.error());
      }
      if (found) element = std::move(*found);
      if (!element) last = loc.notFound;
    }
    if (element) {
      auto answer = world.callValueOn(*element, kActionable, {asked}, attemptDeadline);
      if (!answer && !documentGone(answer.error())) return scriptFailed(answer.error());
      std::string_view s = answer ? jsonStr(&answer->root, "s") : "detached";
      if (s == "ok") {
        const JsonValue& a = answer->root;
        Placement at{jsonNum(&a, "x"),  jsonNum(&a, "y"),  jsonNum(&a, "l"),  jsonNum(&a, "t"),  jsonNum(&a, "w"),
                     jsonNum(&a, "h"),  jsonNum(&a, "sx"), jsonNum(&a, "sy"), jsonNum(&a, "iw"), jsonNum(&a, "ih")};
        return Actionable{std::move(*element), at};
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
        asked = ask(false);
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
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    auto pause = kRetryPauses[std::min(attempt, std::size(kRetryPauses) - 1)];
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
  }
  return fail(last);
}

}  // namespace brovik
