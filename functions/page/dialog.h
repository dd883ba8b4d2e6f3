// JavaScript dialogs (alert, confirm, prompt, beforeunload): knowing when
// one is open, answering it.
//
// While a dialog is open the page answers no command (its scripts wait
// for the dialog), except input events, which it takes without acting on
// them. The browser reports a dialog only to the sessions that enabled the
// Page domain before it opened, and only such a session can answer it:
// one opened while no session listened, or left open by a session that
// has gone, cannot be seen or answered over the protocol (a navigation
// ends it). So a session watches from its start, and does not end with a
// dialog it saw still open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

// One dialog as the page opened it.
struct Dialog {
  std::string kind;     // alert, confirm, prompt or beforeunload
  std::string message;  // the text it shows (beforeunload: none)
  std::string defaultPrompt;
};

// The dialog as messages name it: its kind and its message quoted and cut
// at 200 characters: alert "texto".
std::string dialogText(const Dialog& d);

// What a session does with the dialogs that open.
enum class DialogAnswer {
  None,     // nothing: the page's commands fail at once while it is open
  Accept,   // accepted (a prompt with its default text)
  Dismiss,  // dismissed
};

// Parses the value of a --dialog flag: "accept" or "dismiss".
Result<DialogAnswer> parseDialogAnswer(std::string_view text);

// Watches one page session for dialogs. While one is open and nothing is
// to answer it, every command to the page fails at once with
// "dialogo JS abierto: <dialogText>" (CDPConn::holdCommands), the one
// waiting when it opened included, until the dialog is answered (answer)
// or closes; a command is never left waiting for it.
//
// A dialog that opened while the session did not listen (before it began,
// or the next of a page that opens one after another) is told to nobody.
// A command of the page left unanswered for half a second makes the watch
// look: the browser takes a mouse button's release at once while a
// dialog shows, a page running a script takes none until it ends, and a
// wheel event (which the browser hands to the page) only a page free to
// take it answers (in a tab in the background not even that: the page's
// own command then tells). The release taken, neither the wheel nor the
// page's own command answered within half a second each, and the release
// taken again, with no dialog told to the session meanwhile (one it
// answers as told): the commands waiting fail with "dialogo JS abierto
// que nadie vio abrirse (...)" (its text is not told), about a second and
// a half after they were sent. Later commands are not held: a
// navigation, which ends the dialog, still goes out.
class DialogWatch {
 public:
  // Registers for the dialog events of the session and enables the Page
  // domain (posted: the first command does not wait for it).
  explicit DialogWatch(CDPConn* conn);
  DialogWatch(const DialogWatch&) = delete;
  DialogWatch& operator=(const DialogWatch&) = delete;
  ~DialogWatch();

  // From now on, answers every dialog that opens as told (from the event
  // itself: the command waiting meanwhile goes on once the page does),
  // until `until`: a page that opens one dialog after another would keep
  // the command waiting for ever, so a dialog that opens later stays open
  // and fails the page's commands as without an answer.
  void setAnswer(DialogAnswer a, Deadline until = std::nullopt);

  // The dialog open now and not being answered, as far as this session
  // knows.
  std::optional<Dialog> open() const;

  // Answers the open dialog: accepts it (a prompt with `promptText`, else
  // its default text) or dismisses it. With no dialog open for this
  // session the error is "no hay dialogo abierto".
  Status answer(bool accept, std::optional<std::string> promptText = std::nullopt);

  // Dismisses a dialog this session saw that is still open, so that the
  // page is not left blocked when the session goes (no later session
  // could answer it). Nothing when none is open.
  Status dismissLeftOpen();

  // Before this session navigates the page: a page that answers nothing
  // within kBlockedProbe while the session saw no dialog open is blocked by
  // one nobody can see (opened while no session listened). The navigation
  // ends that dialog, and the script of the document being left may open
  // another at once: one this session could not answer (its page is no
  // longer the active one) and that the browser aborts on when the session
  // ends. So the session stops listening for dialogs (Page.disable) before
  // such a navigation. Returns whether it did. The probe runs no script
  // (nothing of the page's own is stopped when it runs out); a page busy
  // past kBlockedProbe looks the same to it, and then leaves with dialogs
  // unheard, as a blocked one does.
  bool stopOnUnseenDialog();

  // One line for each dialog answered since the last call (as answered by
  // setAnswer, answer or dismissLeftOpen): "dialogo alert \"texto\"
  // aceptado" / "descartado".
  std::vector<std::string> takeNotes();

 private:
  // What the event handlers share with the watch; a handler the reader
  // thread already started may outlive the watch.
  struct State {
    CDPConn* conn = nullptr;
    std::mutex mu;
    DialogAnswer answer = DialogAnswer::None;  // guarded by mu, with the rest below
    Deadline answerUntil;
    std::optional<Dialog> open;
    uint64_t openSeq = 0;  // dialogs opened so far and left open
    uint64_t told = 0;     // dialogs told so far, answered or not
    bool probing = false;  // stopOnUnseenDialog looks for itself
    std::vector<std::string> notes;
  };
  static void opened(State& st, const JsonValue* params);
  static void closed(State& st);
  // Run for a command of the page that has waited kStallProbe: fails the
  // commands waiting when a dialog nobody saw holds the page.
  static void lookForUnseen(State& st);

  std::shared_ptr<State> st_;
  std::vector<std::function<void()>> cancel_;
};

}  // namespace brovik
