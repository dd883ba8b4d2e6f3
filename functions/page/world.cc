// brovik's isolated world in the page's main frame.

#include "functions/page/world.h"

#include <vector>

#include <fmt/format.h>

namespace brovik {
namespace {

// The name of brovik's world. The browser keeps one world per name and
// frame, so every call of a session (and of later sessions) meets the
// same one while the document lasts.
constexpr std::string_view kWorldName = "brovik";

// The group the handles are kept in, let go of together.
constexpr std::string_view kHandleGroup = "brovik";

bool endsWith(const Error& e, std::string_view tail) { return std::string_view(e.message()).ends_with(tail); }

// The world a Sharing guard lends to the others made meanwhile.
thread_local PageWorld* shared = nullptr;

}  // namespace

bool documentGone(const Error& e) {
  return endsWith(e, "Cannot find context with specified id") || endsWith(e, "Could not find object with given id") ||
         endsWith(e, "Inspected target navigated or closed") || endsWith(e, "Execution context was destroyed.");
}

PageWorld::~PageWorld() {
  if (!handles_ || !conn_) return;
  JsonValue group = JsonValue::object({{"objectGroup", JsonValue::string(kHandleGroup)}});
  (void)conn_->post("Runtime.releaseObjectGroup", &group);
}

Result<std::string> PageWorld::mainFrame(Deadline deadline) {
  auto tree = conn_->sendCDP("Page.getFrameTree", nullptr, deadline);
  if (!tree) return std::unexpected(tree.error());
  std::string_view id = jsonStr(jsonObj(jsonObj(&tree->root, "frameTree"), "frame"), "id");
  if (id.empty()) return fail("cdp frame tree: la respuesta no trae el marco principal");
  return std::string(id);
}

Result<int64_t> PageWorld::context(Deadline deadline) {
  if (context_ != 0) return context_;
  // A page target's id is its main frame's: then the world costs one
  // round trip. Otherwise (or when that frame is not found) the frame
  // tree tells.
  bool guessed = frame_.empty() && !conn_->target().empty();
  if (frame_.empty()) {
    if (guessed) {
      frame_ = conn_->target();
    } else {
      auto id = mainFrame(deadline);
      if (!id) return fail("cdp world: ", id.error());
      frame_ = std::move(*id);
    }
  }
  if (shared && shared != this && shared->conn_ == conn_ && shared->context_ != 0 && shared->frame_ == frame_) {
    context_ = shared->context_;
    return context_;
  }
  for (;;) {
    JsonValue params = JsonValue::object({
        {"frameId", JsonValue::string(frame_)},
        {"worldName", JsonValue::string(kWorldName)},
    });
    auto made = conn_->sendCDP("Page.createIsolatedWorld", &params, deadline);
    if (!made && guessed && endsWith(made.error(), "No frame for given id found")) {
      guessed = false;
      auto id = mainFrame(deadline);
      if (!id) return fail("cdp world: ", id.error());
      frame_ = std::move(*id);
      continue;
    }
    if (!made) return fail("cdp world: ", made.error());
    double id = jsonNum(&made->root, "executionContextId");
    if (id <= 0) return fail("cdp world: la respuesta no trae executionContextId");
    context_ = static_cast<int64_t>(id);
    return context_;
  }
}

void PageWorld::forget() {
  if (shared && shared != this && shared->conn_ == conn_ && shared->context_ == context_) shared->context_ = 0;
  context_ = 0;
}

PageWorld::Sharing::Sharing(PageWorld& world) : before_(shared) { shared = &world; }

PageWorld::Sharing::~Sharing() { shared = before_; }

Result<JsonDoc> PageWorld::invoke(std::string_view function, const JsonArray& args, const ElementHandle* on,
                                  bool byValue, Deadline deadline) {
  if (!conn_) return fail("cdp evaluate: conexion nula");
  JsonArray callArgs;
  callArgs.reserve(args.size());
  for (const JsonValue& a : args) callArgs.push_back(JsonValue::object({{"value", a}}));
  for (int attempt = 0;; attempt++) {
    JsonObject members{
        {"functionDeclaration", JsonValue::string(function)},
        {"arguments", JsonValue::array(callArgs)},
        {"returnByValue", JsonValue::boolean(byValue)},
        {"awaitPromise", JsonValue::boolean(true)},
        {"userGesture", JsonValue::boolean(true)},
    };
    if (on) {
      members.push_back({"objectId", JsonValue::string(on->objectID)});
    } else {
      auto ctx = context(deadline);
      if (!ctx) return fail("cdp evaluate: ", ctx.error());
      members.push_back({"executionContextId", JsonValue::number(static_cast<double>(*ctx))});
    }
    if (!byValue) members.push_back({"objectGroup", JsonValue::string(kHandleGroup)});
    JsonValue params = JsonValue::object(std::move(members));
    auto reply = conn_->sendCDP("Runtime.callFunctionOn", &params, deadline);
    // The document changed since the world was made: a new one, once. An
    // element's context is its own document's, which no new world brings
    // back.
    if (!reply && !on && attempt == 0 && documentGone(reply.error())) {
      forget();
      continue;
    }
    return reply;
  }
}

Result<EvalText> PageWorld::call(std::string_view function, const JsonArray& args, Deadline deadline) {
  return evalAnswer(invoke(function, args, nullptr, true, deadline));
}

namespace {

// The value of an answer by value, as the root of its document.
Result<JsonDoc> valueOf(Result<JsonDoc> reply) {
  auto found = evalResult(reply);
  if (!found) return std::unexpected(found.error());
  JsonValue value = (*found)->find("value") ? *(*found)->find("value") : JsonValue();
  JsonDoc out;
  out.storage = std::move(reply->storage);
  out.root = std::move(value);
  return out;
}

}  // namespace

Result<JsonDoc> PageWorld::callValue(std::string_view function, const JsonArray& args, Deadline deadline) {
  return valueOf(invoke(function, args, nullptr, true, deadline));
}

Result<JsonDoc> PageWorld::callValueOn(const ElementHandle& element, std::string_view function, const JsonArray& args,
                                       Deadline deadline) {
  return valueOf(invoke(function, args, &element, true, deadline));
}

Result<std::optional<ElementHandle>> PageWorld::callElement(std::string_view function, const JsonArray& args,
                                                            Deadline deadline) {
  auto reply = invoke(function, args, nullptr, false, deadline);
  auto found = evalResult(reply);
  if (!found) return std::unexpected(found.error());
  std::string_view id = jsonStr(*found, "objectId");
  if (id.empty()) return std::optional<ElementHandle>();
  handles_ = true;
  return std::optional<ElementHandle>(ElementHandle{this, std::string(id)});
}

Result<std::string> PageWorld::loaderId(Deadline deadline) {
  if (!conn_) return fail("cdp world: conexion nula");
  if (auto ctx = context(deadline); !ctx) return std::unexpected(ctx.error());
  auto tree = conn_->sendCDP("Page.getFrameTree", nullptr, deadline);
  if (!tree) return fail("cdp frame tree: ", tree.error());
  return loaderIn(*tree);
}

Result<std::string> PageWorld::loaderIn(const JsonDoc& tree) const {
  // The world's frame, found in the tree (the main frame is its root).
  std::vector<const JsonValue*> todo{jsonObj(&tree.root, "frameTree")};
  while (!todo.empty()) {
    const JsonValue* node = todo.back();
    todo.pop_back();
    const JsonValue* frame = jsonObj(node, "frame");
    if (jsonStr(frame, "id") == frame_) return std::string(jsonStr(frame, "loaderId"));
    if (const JsonValue* kids = node ? node->find("childFrames") : nullptr) {
      for (const JsonValue& k : kids->asArray()) todo.push_back(&k);
    }
  }
  return fail("cdp frame tree: el marco ya no esta");
}

Result<std::optional<ElementHandle>> PageWorld::resolveNode(int64_t backendNodeId, Deadline deadline,
                                                            std::string* loader) {
  if (!conn_) return fail("cdp world: conexion nula");
  Result<JsonDoc> reply;
  for (int attempt = 0;; attempt++) {
    auto ctx = context(deadline);
    if (!ctx) return fail("cdp world: ", ctx.error());
    JsonValue params = JsonValue::object({
        {"backendNodeId", JsonValue::number(static_cast<double>(backendNodeId))},
        {"executionContextId", JsonValue::number(static_cast<double>(*ctx))},
        {"objectGroup", JsonValue::string(kHandleGroup)},
    });
    if (loader) {
      // The frame tree after the world, before the node (as loaderId and
      // then resolveNode would read them), in one round trip.
      const CdpCommand both[] = {{"Page.getFrameTree", nullptr}, {"DOM.resolveNode", &params}};
      auto answers = conn_->sendAll(both, deadline);
      if (!answers[0]) return fail("cdp frame tree: ", answers[0].error());
      auto id = loaderIn(*answers[0]);
      if (!id) return std::unexpected(id.error());
      *loader = std::move(*id);
      reply = std::move(answers[1]);
    } else {
      reply = conn_->sendCDP("DOM.resolveNode", &params, deadline);
    }
    // A context kept from before the document changed (the browser then
    // finds no document of that context for the node): a new one, once.
    if (!reply && attempt == 0 && endsWith(reply.error(), "Node with given id does not belong to the document")) {
      forget();
      continue;
    }
    break;
  }
  if (!reply) {
    if (endsWith(reply.error(), "No node with given id found")) return std::optional<ElementHandle>();
    return std::unexpected(reply.error());
  }
  std::string_view id = jsonStr(jsonObj(&reply->root, "object"), "objectId");
  if (id.empty()) return std::optional<ElementHandle>();
  handles_ = true;
  return std::optional<ElementHandle>(ElementHandle{this, std::string(id)});
}

}  // namespace brovik
