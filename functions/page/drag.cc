// Dragging an element onto another: HTML drag and drop through the
// browser's intercepted drags, or a pointer-driven drag.

#include "functions/page/drag.h"

#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "functions/page/drag_js.h"
#include "functions/page/navigate.h"
#include "functions/support/json_parse.h"
#include "functions/support/json_writer.h"

namespace brovik {
namespace {

// The drag data the browser hands over when it intercepts a drag.
struct Intercepted {
  std::mutex mu;
  std::optional<std::string> data;  // Input.DragData as JSON text
};

// How long the browser may take to report the drag the moves began, and
// the page to see the drop.
constexpr std::chrono::seconds kDragEventWait{2};

// The moves from the source to the target.
constexpr int kDragSteps = 5;

}  // namespace

Status CdpDrag(CDPConn* conn, HeldInput& input, const Locator& from, const Locator& to, const DragOpts& opts) {
  if (!conn) return fail("cdp drag: conexion nula");
  PageWorld world(conn);
  const Checks checks{.scroll = true, .stable = true, .hit = true};
  auto source = waitActionable(world, from, checks, opts.timeout, "arrastrar");
  if (!source) return fail("cdp drag: ", source.error());
  auto draggable = world.callValueOn(source->element, kDraggable, {});
  if (!draggable) return fail(fmt::format("cdp drag: arrastrar {}: ", from.name), draggable.error());
  const bool html = draggable->root.asBool();

  auto got = std::make_shared<Intercepted>();
  std::function<void()> cancel = [] {};
  if (html) {
    cancel = conn->OnEvent("Input.dragIntercepted", [got](std::string_view, const JsonValue* p) {
      const JsonValue* data = p ? p->find("data") : nullptr;
      if (!data) return;
      auto text = toJson(*data);
      if (!text) return;
      std::lock_guard lk(got->mu);
      got->data = std::move(*text);
    });
    JsonValue on = JsonValue::object({{"enabled", JsonValue::boolean(true)}});
    if (auto r = conn->sendCDP("Input.setInterceptDrags", &on); !r) {
      cancel();
      return fail("cdp drag: Input.setInterceptDrags: ", r.error());
    }
  }
  // The browser's own drags come back once this drag is over, whatever
  // its end.
  struct Restore {
    CDPConn* conn;
    bool on;
    std::function<void()> cancel;
    ~Restore() {
      cancel();
      if (!on || conn->connectionLost()) return;
      JsonValue off = JsonValue::object({{"enabled", JsonValue::boolean(false)}});
      (void)conn->sendCDP("Input.setInterceptDrags", &off, Clock::now() + kAttemptGrace);
    }
  } restore{conn, html, cancel};

  const double sx = source->at.x, sy = source->at.y;
  if (auto r = input.mouseMove(conn, sx, sy); !r) return fail("cdp drag: ", r.error());
  if (auto r = input.mouseButton(conn, "left", true); !r) return fail("cdp drag: ", r.error());
  // A drag that fails on the way lets the button go at once.
  struct Release {
    CDPConn* conn;
    HeldInput& input;
    ~Release() {
      if ((input.buttons() & 1) && !conn->connectionLost()) (void)input.mouseButton(conn, "left", false);
    }
  } release{conn, input};
  // Far enough for the page (and the browser) to call it a drag.
  if (auto r = input.mouseMove(conn, sx + 5, sy + 5, 2); !r) return fail("cdp drag: ", r.error());

  // The point of --to-position is placed by the checks as click's is (in
  // the target's padding box, hit-tested there).
  Checks targetChecks = checks;
  targetChecks.position = opts.position;
  auto target = waitActionable(world, to, targetChecks, opts.timeout, "soltar en");
  if (!target) return fail("cdp drag: ", target.error());
  const double tx = target->at.x, ty = target->at.y;
  if (auto r = input.mouseMove(conn, tx, ty, kDragSteps); !r) return fail("cdp drag: ", r.error());

  std::optional<std::string> data;
  if (html) {
    conn->waitEvents(Clock::now() + kDragEventWait, [&] {
      std::lock_guard lk(got->mu);
      return got->data.has_value();
    });
    std::lock_guard lk(got->mu);
    data = got->data;
  }
  if (!data) {
    // A drag the page follows with the pointer (or one whose dragstart
    // the page refused): the release over the target ends it.
    if (auto r = input.mouseButton(conn, "left", false); !r) return fail("cdp drag: ", r.error());
    return {};
  }

  auto doc = parseJson(std::string_view(*data));
  if (!doc) return fail("cdp drag: datos del arrastre: ", doc.error());
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kDragEventWait);
  auto seen = dispatchSeen(world, "drop", wait, [&]() -> Status {
    for (const char* type : {"dragEnter", "dragOver", "drop"}) {
      JsonObject members{
          {"type", JsonValue::string(type)},
          {"x", JsonValue::number(tx)},
          {"y", JsonValue::number(ty)},
          {"data", doc->root},
      };
      if (input.bits() != 0) members.push_back({"modifiers", JsonValue::number(input.bits())});
      JsonValue params = JsonValue::object(std::move(members));
      if (auto r = conn->sendCDP("Input.dispatchDragEvent", &params); !r) return fail(fmt::format("{}: ", type), r.error());
    }
    return {};
  });
  if (!seen) return fail("cdp drag: ", seen.error());
  if (auto r = input.mouseButton(conn, "left", false); !r) return fail("cdp drag: ", r.error());
  if (!*seen) return fail(fmt::format("cdp drag: no hubo drop en {}: la pagina no acepto el arrastre", to.name));
  return {};
}

}  // namespace brovik
