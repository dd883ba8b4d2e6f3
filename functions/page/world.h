// brovik's own world in a frame of the page, where the page floor's
// scripts run, and handles on the elements they find there.
//
// An isolated world (Page.createIsolatedWorld) sees the frame's DOM but
// has globals of its own: a page that sets window.Event = null or
// replaces document.querySelector, Array.prototype or JSON changes
// nothing in it. Every script brovik runs for its own work goes through
// one; evaluate alone runs in the page's main world, as users expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "functions/page/evaluate.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

class PageWorld;

// An element kept in brovik's world (a remote object there) and the world
// it lives in, which must outlive it.
struct ElementHandle {
  PageWorld* world = nullptr;
  std::string objectID;
};

// Where an element lives: the session, the frame (the page's main frame)
// and brovik's execution context in that frame. The context is made at
// the first call, in one round trip, and made again when the frame's
// document has changed since. A world shared (Sharing) lends its context
// to the worlds made in the same frame meanwhile.
class PageWorld {
 public:
  // The main frame of the page conn speaks for; nothing is sent yet.
  explicit PageWorld(CDPConn* conn) : conn_(conn) {}
  PageWorld(const PageWorld&) = delete;
  PageWorld& operator=(const PageWorld&) = delete;
  // Lets go of the handles made in this world (posted: nothing waits).
  ~PageWorld();

  CDPConn* conn() const { return conn_; }

  // While it lives, a world made in this thread on the same session and
  // frame starts from `world`'s context (once `world` has one) instead
  // of asking for its own: the settle watch's world, for the action it
  // waits after.
  class Sharing {
   public:
    explicit Sharing(PageWorld& world);
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;
    ~Sharing();

   private:
    PageWorld* before_;
  };

  // Runs `function`, the source of a function expression, with `args` as
  // its arguments (passed as JSON values, never spliced into code), and
  // returns its value in the text form, with CdpEvaluate's errors.
  Result<EvalText> call(std::string_view function, const JsonArray& args, Deadline deadline = std::nullopt);

  // The same, the value given as decoded JSON (the answer's root is it).
  Result<JsonDoc> callValue(std::string_view function, const JsonArray& args, Deadline deadline = std::nullopt);

  // The same with `this` bound to the element.
  Result<JsonDoc> callValueOn(const ElementHandle& element, std::string_view function, const JsonArray& args,
                              Deadline deadline = std::nullopt);

  // Runs it and keeps the element it returns in the world; nothing when it
  // returns null or undefined.
  Result<std::optional<ElementHandle>> callElement(std::string_view function, const JsonArray& args,
                                                   Deadline deadline = std::nullopt);

  // The loader id of the frame's current document, read after the world
  // is made there: a world made for an earlier document cannot pass for
  // this one's (its calls fail as documentGone).
  Result<std::string> loaderId(Deadline deadline = std::nullopt);

  // The node of this backendNodeId, as a handle in the world (nothing
  // when the browser knows no node of that id any more). With `loader`,
  // also loaderId's answer, read in the same round trip just before.
  Result<std::optional<ElementHandle>> resolveNode(int64_t backendNodeId, Deadline deadline = std::nullopt,
                                                   std::string* loader = nullptr);

 private:
  Result<int64_t> context(Deadline deadline);
  // Lets go of the context (a later call makes one anew).
  void forget();
  Result<std::string> mainFrame(Deadline deadline);
  // The loader id of the world's frame in Page.getFrameTree's answer.
  Result<std::string> loaderIn(const JsonDoc& tree) const;
  // Runtime.callFunctionOn in the world (or on the element), made once
  // more in a new context when the frame's document has changed.
  Result<JsonDoc> invoke(std::string_view function, const JsonArray& args, const ElementHandle* on, bool byValue,
                         Deadline deadline);

  CDPConn* conn_;
  std::string frame_;
  int64_t context_ = 0;
  bool handles_ = false;  // handles were made in this world
};

// Whether an error says that the document an element or a context
// belonged to is gone (a navigation, a reload, the frame replaced): what
// was found there has to be found again.
bool documentGone(const Error& e);

}  // namespace brovik
