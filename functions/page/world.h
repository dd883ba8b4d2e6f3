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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "functions/page/evaluate.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"
#include "functions/support/json_value.h"

namespace brovik {

class PageWorld;
class PageFrames;

// An element kept in brovik's world (a remote object there) and the world
// it lives in, which must outlive it.
struct ElementHandle {
  PageWorld* world = nullptr;
  std::string objectID;
};

// Where an element lives: the session, the frame and brovik's execution
// context in that frame. The context is made at the first call, in one
// round trip, and made again when the frame's document has changed
// since. A world shared (Sharing) lends its context to the worlds made in
// the same frame meanwhile.
//
// A world is the main frame's, or an inner frame's, made through the
// main world's frames(): it knows the world of the frame holding its
// <iframe> element and that element, through which its places are
// translated to the top page's viewport.
class PageWorld {
 public:
  // The main frame of the page conn speaks for; nothing is sent yet.
  explicit PageWorld(CDPConn* conn);
  // A frame's: its session (the page's own, or that of the frame's
  // process), its id, the world of the frame holding it and the
  // backendNodeId of its <iframe> element there.
  PageWorld(CDPConn* conn, std::string frameId, PageWorld* parent, int64_t owner);
  PageWorld(const PageWorld&) = delete;
  PageWorld& operator=(const PageWorld&) = delete;
  // Lets go of the handles made in this world (posted: nothing waits).
  ~PageWorld();

  // The session the world's frame is reached through (the page's own
  // for the main frame and the frames in its process).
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

  // The world of the frame holding this one's <iframe>; null for the main
  // frame.
  PageWorld* parent() const { return parent_; }
  // The backendNodeId of the frame's <iframe> element in the parent's
  // world (0 for the main frame).
  int64_t ownerNode() const { return owner_; }
  // The main frame's world.
  PageWorld& top() { return parent_ ? parent_->top() : *this; }

  // The page's frames, read at the first call (see PageFrames); an inner
  // frame's world answers its main world's.
  PageFrames& frames();

  // The frame's <iframe> element in the parent's world, kept there;
  // nothing when it has left the parent's document.
  Result<std::optional<ElementHandle>> ownerElement(Deadline deadline = std::nullopt);

  // The frame's id ("" for the main frame until its world is made).
  const std::string& frameId() const { return frame_; }

  // Whether the frame is the root of its session: the main frame, or a
  // frame of another process than its parent's.
  bool sessionRoot() const { return !parent_ || parent_->conn() != conn_; }

  // Runs a caller's expression in the frame's main world (the page's own
  // globals, where evaluate runs), answering as Runtime.evaluate does:
  // awaiting a promise, with the user's gesture, the value itself or with
  // `group` a reference to it in that object group.
  Result<JsonDoc> evaluateInPage(std::string_view expression, std::string_view group, Deadline deadline);

  // Runs `function`, the source of a function expression, with `args` as
  // its arguments (passed as JSON values, never spliced into code), and
  // returns its value in the text form, with CdpEvaluate's errors.
  Result<EvalText> call(std::string_view function, const JsonArray& args, Deadline deadline = std::nullopt);

  // The same, the value given as decoded JSON (the answer's root is it).
  Result<JsonDoc> callValue(std::string_view function, const JsonArray& args, Deadline deadline = std::nullopt);

  // Sends the call and goes on without its answer: the browser runs it
  // before any command sent after it. Waits only for the world to be made.
  Status post(std::string_view function, const JsonArray& args, Deadline deadline = std::nullopt);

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
  // The same, from an answer of Page.getFrameTree read on the world's
  // session.
  Result<std::string> loaderIn(const JsonDoc& tree) const;

  // The node of this backendNodeId, as a handle in the world (nothing
  // when the browser knows no node of that id any more). With `loader`,
  // also loaderId's answer, read in the same round trip just before.
  Result<std::optional<ElementHandle>> resolveNode(int64_t backendNodeId, Deadline deadline = std::nullopt,
                                                   std::string* loader = nullptr);

 private:
  Result<int64_t> context(Deadline deadline);
  // Runtime.callFunctionOn's parameters for a call in the world (on the
  // element, when given).
  Result<JsonValue> callParams(std::string_view function, const JsonArray& args, const ElementHandle* on, bool byValue,
                               Deadline deadline);
  // Lets go of the context (a later call makes one anew).
  void forget();
  Result<std::string> mainFrame(Deadline deadline);
  // Runtime.callFunctionOn in the world (or on the element), made once
  // more in a new context when the frame's document has changed.
  Result<JsonDoc> invoke(std::string_view function, const JsonArray& args, const ElementHandle* on, bool byValue,
                         Deadline deadline);

  CDPConn* conn_;
  std::string frame_;
  int64_t context_ = 0;
  bool handles_ = false;  // handles were made in this world
  PageWorld* parent_ = nullptr;
  int64_t owner_ = 0;
  std::optional<ElementHandle> ownerHandle_;
  std::unique_ptr<PageFrames> frames_;
};

// One frame of the page.
struct PageFrame {
  CDPConn* session = nullptr;  // the session its document is reached through
  std::string id;              // its frame id
  std::string loaderId;        // its document's, when its tree was read
  size_t parent = 0;           // the index of the frame holding it (the main frame: itself, 0)
};

// The frames of a page, across the processes they run in: the main frame
// and those in its process come from the page's frame tree; a frame of
// another site runs in a process of its own, a target of type "iframe"
// (its id the frame's), attached on the page's connection for its own
// frame tree, and so on for what it holds. Read once, at the first call;
// the sessions attached are let go of with the set.
class PageFrames {
 public:
  explicit PageFrames(PageWorld& main) : main_(main) {}
  PageFrames(const PageFrames&) = delete;
  PageFrames& operator=(const PageFrames&) = delete;
  ~PageFrames();

  // Every frame, the main frame first, each frame after the one holding
  // it. A frame whose process cannot be reached is left out with what it
  // holds.
  Result<const std::vector<PageFrame>*> list(Deadline deadline = std::nullopt);

  // The world of frame i of list() (0: the main world), made at the first
  // call.
  Result<PageWorld*> world(size_t i, Deadline deadline = std::nullopt);

  // The world of the frame whose <iframe> element the handle is (in the
  // handle's world); an error when it is no frame's. A frame that came
  // after the frames were read is looked for again.
  Result<PageWorld*> worldOf(const ElementHandle& iframe, Deadline deadline = std::nullopt);

  // The index in list() of the frame of a world made here (0 for the
  // main world).
  size_t indexOf(const PageWorld* world) const;

 private:
  // Adds the frames of a frame tree answer's subtree, its root held by
  // frame `parent`; a frame known already keeps its place.
  void readTree(CDPConn* session, const JsonValue& tree, size_t parent);
  // Reads the frames; those known already keep their places (and their
  // worlds), with their loader ids brought up to date.
  Status read(Deadline deadline);

  PageWorld& main_;
  bool read_ = false;
  std::vector<PageFrame> frames_;
  // The sessions attached, then the worlds: those go first.
  std::vector<std::unique_ptr<CDPConn>> sessions_;
  std::vector<std::unique_ptr<PageWorld>> worlds_;  // by frame; null until made
};

// Whether an error says that the document an element or a context
// belonged to is gone (a navigation, a reload, the frame replaced): what
// was found there has to be found again.
bool documentGone(const Error& e);

}  // namespace brovik
