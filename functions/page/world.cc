// brovik's isolated world in a frame of the page, and the page's frames.

#include "functions/page/world.h"

#include <algorithm>
#include <utility>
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

// Compares the end of the message, so the prefixes that fail puts before the browser's own text do
// not hide it.
bool endsWith(const Error& e, std::string_view tail) { return std::string_view(e.message()).ends_with(tail); }

// The world a Sharing guard lends to the others made meanwhile.
thread_local PageWorld* shared = nullptr;

}  // namespace

// Rests on the exact wording of the browser's errors: a text not listed here counts as a lasting
// failure, and invoke then makes no second attempt.
bool documentGone(const Error& e) {
  return endsWith(e, "Cannot find context with specified id") || endsWith(e, "Could not find object with given id") ||
         endsWith(e, "Inspected target navigated or closed") || endsWith(e, "Execution context was destroyed.");
}

PageWorld::PageWorld(CDPConn* conn) : conn_(conn) {}

PageWorld::PageWorld(CDPConn* conn, std::string frameId, PageWorld* parent, int64_t owner)
    : conn_(conn), frame_(std::move(frameId)), parent_(parent), owner_(owner) {}

PageFrames& PageWorld::frames() {
  if (parent_) return top().frames();
  if (!frames_) frames_ = std::make_unique<PageFrames>(*this);
  return *frames_;
}

Result<std::optional<ElementHandle>> PageWorld::ownerElement(Deadline deadline) {
  if (!parent_) return fail("cdp world: el marco principal no tiene elemento");
  if (ownerHandle_) return ownerHandle_;
  auto found = parent_->resolveNode(owner_, deadline);
  if (!found) return std::unexpected(found.error());
  ownerHandle_ = *found;
  return ownerHandle_;
}

PageWorld::~PageWorld() {
  // The group is released in one message, and only after callElement or resolveNode has set
  // handles_; a world that only returned values sends nothing.
  if (!handles_ || !conn_) return;
  JsonValue group = JsonValue::object({{"objectGroup", JsonValue::string(kHandleGroup)}});
  (void)conn_->post("Runtime.releaseObjectGroup", &group);
}

Result<std::string> PageWorld::mainFrame(Deadline deadline) {
  auto tree = conn_->sendCDP("Page.getFrameTree", nullptr, deadline);
  if (!tree) return std::unexpected(tree.error());
  std::string_view id = jsonStr(jsonObj(jsonObj(&tree->root, "frameTree"), "frame"), "id");
  // An empty id is refused here because context takes an empty frame_ to mean that no frame has
  // been looked up yet.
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

Result<JsonValue> PageWorld::callParams(std::string_view function, const JsonArray& args, const ElementHandle* on,
                                        bool byValue, Deadline deadline) {
  JsonArray callArgs;
  callArgs.reserve(args.size());
  for (const JsonValue& a : args) callArgs.push_back(JsonValue::object({{"value", a}}));
  JsonObject members{
      {"functionDeclaration", JsonValue::string(function)},
      {"arguments", JsonValue::array(std::move(callArgs))},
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
  return JsonValue::object(std::move(members));
}

Result<JsonDoc> PageWorld::invoke(std::string_view function, const JsonArray& args, const ElementHandle* on,
                                  bool byValue, Deadline deadline) {
  if (!conn_) return fail("cdp evaluate: conexion nula");
  // An element of another frame is called on in its own world.
  if (on && on->world && on->world != this) return on->world->invoke(function, args, on, byValue, deadline);
  for (int attempt = 0;; attempt++) {
    auto params = callParams(function, args, on, byValue, deadline);
    if (!params) return std::unexpected(params.error());
    auto reply = conn_->sendCDP("Runtime.callFunctionOn", &*params, deadline);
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

Status PageWorld::post(std::string_view function, const JsonArray& args, Deadline deadline) {
  if (!conn_) return fail("cdp evaluate: conexion nula");
  auto params = callParams(function, args, nullptr, true, deadline);
  if (!params) return std::unexpected(params.error());
  return conn_->post("Runtime.callFunctionOn", &*params);
}

Result<EvalText> PageWorld::call(std::string_view function, const JsonArray& args, Deadline deadline) {
  return evalAnswer(invoke(function, args, nullptr, true, deadline));
}

namespace {

// The value of an answer by value, as the root of its document.
Result<JsonDoc> valueOf(Result<JsonDoc> reply) {
  auto found = evalResult(reply);
  if (!found) return std::unexpected(found.error());
  // found points into reply, so the value is copied out before the storage is moved below. An
  // answer without a value member, as for undefined, gives a default JsonValue, not an error.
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
  // null and undefined come without an objectId, and so does a number or a string: they read as
  // nothing found.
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
    // Read with the loader, the node may be another document's: the
    // caller, which knows, asks again.
    if (!reply && attempt == 0 && !loader &&
        endsWith(reply.error(), "Node with given id does not belong to the document")) {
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

PageFrames::~PageFrames() {
  worlds_.clear();
  // The frames' sessions are let go of in the browser too, so that a
  // batch does not gather them; briefly, since nothing depends on it.
  for (const auto& s : sessions_) {
    JsonValue params = JsonValue::object({{"sessionId", JsonValue::string(s->sessionID())}});
    (void)main_.conn()->sendRootCDP("Target.detachFromTarget", &params,
                                    Clock::now() + std::chrono::milliseconds(500));
  }
}

void PageFrames::readTree(CDPConn* session, const JsonValue& tree, size_t parent) {
  // Each frame after its parent, walked without recursion.
  std::vector<std::pair<const JsonValue*, size_t>> todo{{&tree, parent}};
  while (!todo.empty()) {
    auto [node, up] = todo.back();
    todo.pop_back();
    const JsonValue* frame = jsonObj(node, "frame");
    std::string_view id = jsonStr(frame, "id");
    if (id.empty()) continue;
    auto known = std::find_if(frames_.begin(), frames_.end(), [&](const PageFrame& f) { return f.id == id; });
    size_t at = static_cast<size_t>(known - frames_.begin());
    if (known != frames_.end()) {
      known->session = session;
      known->loaderId = std::string(jsonStr(frame, "loaderId"));
    } else {
      frames_.push_back(PageFrame{session, std::string(id), std::string(jsonStr(frame, "loaderId")),
                                  frames_.empty() ? 0 : up});
    }
    const JsonValue* kids = node->find("childFrames");
    if (!kids || !kids->isArray()) continue;
    const JsonArray& list = kids->asArray();
    for (size_t k = list.size(); k-- > 0;) todo.push_back({&list[k], at});
  }
}

Result<const std::vector<PageFrame>*> PageFrames::list(Deadline deadline) {
  if (read_) return &frames_;
  if (auto st = read(deadline); !st) return std::unexpected(st.error());
  return &frames_;
}

Status PageFrames::read(Deadline deadline) {
  CDPConn* page = main_.conn();
  if (!page) return fail("cdp frames: conexion nula");
  auto tree = page->sendCDP("Page.getFrameTree", nullptr, deadline);
  if (!tree) return fail("cdp frame tree: ", tree.error());
  if (const JsonValue* root = jsonObj(&tree->root, "frameTree")) readTree(page, *root, 0);
  if (frames_.empty()) return fail("cdp frame tree: la respuesta no trae el marco principal");
  // The frames of other processes: the browser's iframe targets, each
  // taken once the frame holding it is known (a frame of another site
  // inside one is found at the next round).
  auto targets = page->sendRootCDP("Target.getTargets", nullptr, deadline);
  std::vector<std::pair<std::string, std::string>> remote;  // target id, parent frame id
  if (targets) {
    if (const JsonValue* infos = targets->root.find("targetInfos"); infos && infos->isArray()) {
      for (const JsonValue& info : infos->asArray()) {
        if (jsonStr(&info, "type") != "iframe") continue;
        std::string_view up = jsonStr(&info, "parentFrameId");
        if (up.empty()) up = jsonStr(&info, "parentId");
        remote.emplace_back(std::string(jsonStr(&info, "targetId")), std::string(up));
      }
    }
  }
  for (bool more = true; more;) {
    more = false;
    for (auto& [id, up] : remote) {
      if (id.empty()) continue;
      // Known already: attached at an earlier reading, its tree read again.
      if (auto had = std::find_if(sessions_.begin(), sessions_.end(),
                                  [&](const std::unique_ptr<CDPConn>& c) { return c->target() == id; });
          had != sessions_.end()) {
        CDPConn* session = had->get();
        id.clear();
        auto own = session->sendCDP("Page.getFrameTree", nullptr, deadline);
        if (own) {
          if (const JsonValue* root = jsonObj(&own->root, "frameTree")) readTree(session, *root, 0);
        }
        continue;
      }
      auto parent = std::find_if(frames_.begin(), frames_.end(), [&](const PageFrame& f) { return f.id == up; });
      if (parent == frames_.end()) continue;
      size_t parentAt = static_cast<size_t>(parent - frames_.begin());
      std::string targetId = std::exchange(id, std::string());
      more = true;
      JsonValue params =
          JsonValue::object({{"targetId", JsonValue::string(targetId)}, {"flatten", JsonValue::boolean(true)}});
      auto attached = page->sendRootCDP("Target.attachToTarget", &params, deadline);
      if (!attached) continue;  // gone meanwhile: left out
      std::string_view sid = jsonStr(&attached->root, "sessionId");
      if (sid.empty()) continue;
      sessions_.push_back(page->attach(std::string(sid), targetId));
      CDPConn* session = sessions_.back().get();
      auto own = session->sendCDP("Page.getFrameTree", nullptr, deadline);
      if (!own) continue;
      if (const JsonValue* root = jsonObj(&own->root, "frameTree")) readTree(session, *root, parentAt);
    }
  }
  read_ = true;
  worlds_.resize(frames_.size());
  return {};
}

Result<PageWorld*> PageFrames::world(size_t i, Deadline deadline) {
  if (i == 0) return &main_;
  auto all = list(deadline);
  if (!all) return std::unexpected(all.error());
  if (i >= frames_.size()) return fail("cdp frames: no hay tal marco");
  if (worlds_[i]) return worlds_[i].get();
  const PageFrame& f = frames_[i];
  auto up = world(f.parent, deadline);
  if (!up) return std::unexpected(up.error());
  // Its <iframe> element, asked of the session of the frame holding it.
  JsonValue params = JsonValue::object({{"frameId", JsonValue::string(f.id)}});
  auto owner = frames_[f.parent].session->sendCDP("DOM.getFrameOwner", &params, deadline);
  if (!owner) return fail("cdp frames: el elemento del marco: ", owner.error());
  auto node = static_cast<int64_t>(jsonNum(&owner->root, "backendNodeId"));
  if (node <= 0) return fail("cdp frames: la respuesta no trae backendNodeId");
  worlds_[i] = std::make_unique<PageWorld>(f.session, f.id, *up, node);
  return worlds_[i].get();
}

Result<PageWorld*> PageFrames::worldOf(const ElementHandle& iframe, Deadline deadline) {
  if (!iframe.world) return fail("cdp frames: elemento sin mundo");
  JsonValue params = JsonValue::object({{"objectId", JsonValue::string(iframe.objectID)}});
  auto described = iframe.world->conn()->sendCDP("DOM.describeNode", &params, deadline);
  if (!described) return fail("DOM.describeNode: ", described.error());
  std::string_view id = jsonStr(jsonObj(&described->root, "node"), "frameId");
  if (id.empty()) return fail("el iframe no tiene documento");
  for (int round = 0; round < 2; round++) {
    // The second time, read again: the frame may have come since.
    if (round == 1) {
      if (auto st = read(deadline); !st) return std::unexpected(st.error());
    } else if (auto all = list(deadline); !all) {
      return std::unexpected(all.error());
    }
    for (size_t i = 1; i < frames_.size(); i++) {
      if (frames_[i].id == id) return world(i, deadline);
    }
  }
  return fail("el iframe no tiene documento");
}

size_t PageFrames::indexOf(const PageWorld* world) const {
  for (size_t i = 1; i < worlds_.size(); i++) {
    if (worlds_[i].get() == world) return i;
  }
  return 0;
}

Result<JsonDoc> PageWorld::evaluateInPage(std::string_view expression, std::string_view group, Deadline deadline) {
  if (!conn_) return fail("conexion nula");
  JsonObject members{
      {"returnByValue", JsonValue::boolean(group.empty())},
      {"awaitPromise", JsonValue::boolean(true)},
      {"userGesture", JsonValue::boolean(true)},
  };
  if (!group.empty()) members.push_back({"objectGroup", JsonValue::string(group)});
  // The root frame of a session: its main world is the session's own.
  if (sessionRoot()) {
    members.push_back({"expression", JsonValue::string(expression)});
    JsonValue params = JsonValue::object(std::move(members));
    return conn_->sendCDP("Runtime.evaluate", &params, deadline);
  }
  // Another frame of the process: its document in its main world (a node
  // resolved in no context of the caller's is resolved there), and the
  // expression run in its global scope.
  auto owner = ownerElement(deadline);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return fail("el elemento del marco ya no esta");
  JsonValue described = JsonValue::object({{"objectId", JsonValue::string((*owner)->objectID)}});
  auto node = conn_->sendCDP("DOM.describeNode", &described, deadline);
  if (!node) return fail("DOM.describeNode: ", node.error());
  double doc = jsonNum(jsonObj(jsonObj(&node->root, "node"), "contentDocument"), "backendNodeId");
  if (doc <= 0) return fail("el iframe no tiene documento");
  JsonValue resolve = JsonValue::object({{"backendNodeId", JsonValue::number(doc)},
                                         {"objectGroup", JsonValue::string(kHandleGroup)}});
  auto object = conn_->sendCDP("DOM.resolveNode", &resolve, deadline);
  if (!object) return fail("DOM.resolveNode: ", object.error());
  handles_ = true;
  std::string_view id = jsonStr(jsonObj(&object->root, "object"), "objectId");
  if (id.empty()) return fail("el iframe no tiene documento");
  members.push_back({"objectId", JsonValue::string(id)});
  members.push_back({"functionDeclaration", JsonValue::string("function(e) { return (0, eval)(e); }")});
  members.push_back({"arguments", JsonValue::array({JsonValue::object({{"value", JsonValue::string(expression)}})})});
  JsonValue params = JsonValue::object(std::move(members));
  return conn_->sendCDP("Runtime.callFunctionOn", &params, deadline);
}

}  // namespace brovik
