// Mouse clicks and hovering on elements, choosing an option of a select,
// typing and pressing keys in the focused element.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/page/element.h"
#include "functions/page/keys.h"
#include "functions/support/error.h"

namespace brovik {

// How a click is made.
struct ClickOpts {
  // How long the element may take to become actionable; zero checks once.
  std::chrono::nanoseconds timeout{};
  // The button: "left", "right" or "middle" (Input.dispatchMouseEvent's
  // names).
  std::string button = "left";
  // Presses in a row, each with its click count (2: a double click).
  int count = 1;
  // Where to press, from the top left corner of the element's padding
  // box (inside its border), in CSS pixels; none: the middle of its first
  // visible part (Checks::position).
  std::optional<std::pair<double, double>> position{};
  // Modifier keys held down around the click, pressed in this order.
  std::vector<KeyDef> modifiers{};
  // The bits of the modifiers already held down before the click
  // (HeldInput::bits()), sent with its mouse events too.
  int held = 0;
};

// The keys held down across the actions of one session (press --down):
// the actions in between send their key and mouse events with the held
// modifiers' bits (a click while Shift is held is a shift-click), until
// the keys come up (press --up) or release() lets them all go.
class HeldInput {
 public:
  // The modifier bits of the keys held.
  int bits() const;
  bool empty() const { return keys_.empty(); }

  // Presses k and keeps it down. A key already held (the same code) is
  // pressed again as a keyboard repeats it (KeyboardEvent.repeat).
  Status keyDown(CDPConn* conn, const KeyDef& k);
  // Lets k come up; a key that was not held still sends its keyup.
  Status keyUp(CDPConn* conn, const KeyDef& k);
  // Lets every key held come up, the last pressed first, then every
  // mouse button held: best effort, each event sent by `deadline`.
  void release(CDPConn* conn, Deadline deadline);

  // The mouse: where the pointer is (viewport CSS pixels; 0,0 before it
  // moved) and the buttons held (MouseEvent.buttons bits: 1 left, 2
  // right, 4 middle).
  double mouseX() const { return mouseX_; }
  double mouseY() const { return mouseY_; }
  int buttons() const { return buttons_; }
  // Moves the pointer to x,y in `steps` moves along the straight line
  // (each a mousemove the page sees), with the buttons and keys held.
  Status mouseMove(CDPConn* conn, double x, double y, int steps = 1);
  // Presses (down) or releases a button ("left", "right", "middle") where
  // the pointer is.
  Status mouseButton(CDPConn* conn, std::string_view button, bool down);
  // Turns the wheel by dx,dy CSS pixels where the pointer is.
  Status wheel(CDPConn* conn, double dx, double dy);

 private:
  // A key held, with texts of its own (a key named by a character of the
  // command line outlives that line).
  struct Key {
    std::string key, code, text;
    int keyCode = 0, location = 0;
    KeyDef def() const { return KeyDef{key, code, keyCode, text, location, false}; }
  };
  // Where k is among the keys held, or npos.
  size_t find(const KeyDef& k) const;

  std::vector<Key> keys_;
  double mouseX_ = 0, mouseY_ = 0;
  int buttons_ = 0;
};

// Runs `dispatch` (input the browser hands the page after answering)
// with the document watching for the next event of `type`, then waits
// up to `wait` for that event: whether the page saw it. The errors are
// those of the page's scripts and of dispatch, as they are.
Result<bool> dispatchSeen(PageWorld& world, std::string_view type, std::chrono::milliseconds wait,
                          const std::function<Status()>& dispatch);

// Turns the mouse wheel over the element the locator names: waits for it
// as hover does (shown, still, reached by the pointer; up to `timeout`),
// moves the pointer there and turns the wheel by dx,dy. conn may be null.
Status CdpWheelOver(CDPConn* conn, HeldInput& input, const Locator& loc, double dx, double dy,
                    std::chrono::nanoseconds timeout = {});

// The button of --button ("left", "right", "middle"), or an error.
Result<std::string> parseButton(std::string_view name);

// The modifier keys of "Control+Shift" (names as keyNamed takes them),
// or an error naming the first that is not a modifier.
Result<std::vector<KeyDef>> parseModifiers(std::string_view text);

// The point of "X,Y" (decimal numbers) given to --<flag>, or an error;
// with a limit, each number must lie between -limit and limit.
Result<std::pair<double, double>> parsePoint(std::string_view flag, std::string_view text,
                                             double limit = std::numeric_limits<double>::infinity());

// The farthest scroll --by goes in either direction, in CSS pixels: the
// most a page's layout can measure (2^25).
inline constexpr double kMaxScroll = 33554432;

// What a click asks of its element (waitActionable): scrolled to the
// middle of the view, stable, enabled, not covered.
Checks clickChecks();

// Where an action has brought the pointer so far, if anywhere.
using PointerAt = std::optional<std::pair<double, double>>;

// The approach (waitActionable) of an action that presses: the pointer
// moved to where the first measurement placed it (Placement's x, y),
// noted in `pointer` (which must outlive the wait).
Approach approachPointer(CDPConn* conn, PointerAt& pointer);

// Moves the pointer to `at` (where waitActionable placed the pointer;
// unless `pointer` is there already and no modifier is held), holds
// opts' modifiers down, presses and releases the button there opts.count
// times, then lets the modifiers go (also after a failure, as far as the
// page listens). A mouse or key event that failed is an error
// ("mouseup: ...").
Status pressAt(CDPConn* conn, const Placement& at, const ClickOpts& opts, const PointerAt& pointer = std::nullopt);

// Clicks the element the locator names, as a user would: waits until it
// is actionable (clickChecks), then clicks the middle of its first
// visible part (pressAt). Nothing is pressed before the checks pass; the
// pointer comes to the element while its stability is checked. The
// errors are those of the wait or of pressAt.
Status clickElement(PageWorld& world, const Locator& loc, const ClickOpts& opts);

// Clicks the element the locator names (clickElement). conn may be null.
Status CdpClick(CDPConn* conn, const Locator& loc, const ClickOpts& opts);

// Clicks the element a selector or a ref names (locate). conn may be
// null.
Status CdpClick(CDPConn* conn, const ElementTarget& element, const ClickOpts& opts = {});

// Moves the pointer onto the element as a click would before pressing
// (the same checks, except that a disabled control may be hovered; the
// same point), and sends only that mouse move: :hover styles apply and
// mouseover, mouseenter and mousemove fire. conn may be null.
Status CdpHover(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout = {});

// What options a select is to have chosen: each named by its value, its
// label or its place, kinds mixed as they come.
struct SelectChoice {
  enum class By { value, label, index };
  struct Option {
    By by = By::value;
    std::string key;    // By::value, By::label: the first option that has it
    int64_t index = 0;  // By::index: the option at this place, from 0
  };
  // More than one for a <select multiple>.
  std::vector<Option> options;
};

// Makes exactly the options named the selected ones of the <select> the
// locator names, once it is shown and enabled (waiting up to `timeout`),
// as a user picking them would; then input and change fire once each
// (bubbling). When those already were the selected options nothing
// changes and nothing fires. An element that is not a select, a disabled
// option, an option that is not there (the message lists what the select
// has: "(valores: \"a\", \"b\")", cut at 200 bytes) and more than one
// option in a select without multiple are errors. conn may be null.
Status CdpSelectOption(CDPConn* conn, const Locator& loc, const SelectChoice& choice,
                       std::chrono::nanoseconds timeout = {});

// How scroll moves: by an amount, or to an end, or (neither) an element
// into view.
struct ScrollOpts {
  std::optional<std::pair<double, double>> by{};  // CSS pixels right and down
  std::string to{};                               // "top" or "bottom"
  // How long the element may take to be shown; zero checks once.
  std::chrono::nanoseconds timeout{};
};

// Scrolls at once (no smooth scrolling), as a user's wheel or keys would
// move the page: without a locator the window, by opts.by or to opts.to;
// with one, the element once it is shown (waiting up to opts.timeout):
// into the middle of the view when neither is given, else its own
// scrolling box by or to them. conn may be null. A scroll by or to that
// leaves the position where it was although there was room to move fails
// ("no se desplazo").
Status CdpScroll(CDPConn* conn, const Locator* loc, const ScrollOpts& opts);

// Gives the keyboard focus to the element a selector or ref names, once
// it is shown and enabled (scrolled into view, waiting up to `timeout`),
// as typing into it needs: fails ("elemento ... no acepta el foco") when
// the focus is not on it or inside it afterwards, so that no key goes
// elsewhere. conn may be null.
Status CdpFocus(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout = {});

// Takes the keyboard focus away from the element that has it (inside
// open shadow roots too), as a click on an empty part of the page would:
// blur and focusout fire there, and the focus goes to the document. With
// an element named, only when the focus is on it or inside it (waiting up
// to `timeout` for it to be in the document); otherwise, as when nothing
// has the focus, nothing happens. Fails ("el foco sigue en <input
// id=\"a\">") when the page takes the focus back at once. conn may be
// null.
Status CdpBlur(CDPConn* conn, const ElementTarget& element, std::chrono::nanoseconds timeout = {});

// Types text into whatever has the keyboard focus: one key press and
// release per character (each byte that is not valid UTF-8 types U+FFFD),
// with a 10 ms pause after each character. Characters of a US keyboard go
// out as its keys (keyForChar); a line break (LF, CR or CR LF) is the
// Enter key. `held`: the modifier bits of keys held down meanwhile
// (HeldInput::bits()). conn may be null.
Status CdpTypeText(CDPConn* conn, std::string_view text, int held = 0);

// Presses a key combination in whatever has the keyboard focus: each
// modifier goes down in the order given, then the key goes down and up
// with the modifiers' bits, then the modifiers come up in reverse order.
// Modifiers pressed before a failure are released again (best effort).
// `held`: the modifier bits of keys held down meanwhile (HeldInput::bits()),
// sent with every event; a held Shift shifts a character key as the
// combination's own would. conn may be null.
Status CdpPressKey(CDPConn* conn, const KeyCombo& combo, int held = 0);

}  // namespace brovik
