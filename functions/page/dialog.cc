// Watching a page session for JavaScript dialogs and answering them.

#include "functions/page/dialog.h"

#include <fmt/format.h>

#include "functions/support/quote.h"
#include "functions/support/utf8.h"

namespace brovik {
namespace {

// How many characters of a dialog's message the messages keep.
constexpr size_t kMessageChars = 200;

// The command that answers a dialog, the only one a page with a dialog
// open takes.
constexpr std::string_view kAnswerMethod = "Page.handleJavaScriptDialog";

// How long answering a dialog may take: the browser answers at once.
constexpr std::chrono::seconds kAnswerTimeout{10};

// How long a page may take to answer before a navigation takes it to be
// blocked by a dialog nobody sees.
constexpr std::chrono::seconds kBlockedProbe{1};

// How long a command of the page waits for its answer before the watch
// looks whether a dialog nobody saw holds the page.
constexpr std::chrono::milliseconds kStallProbe{500};

// How long each step of that look waits: a mouse event, which the
// browser answers at once while a dialog shows (it drops the page's mouse
// input then) and a page running a script answers only when the script
// ends; a wheel event, which the browser hands to the page whatever
// shows, and which a page free to take it answers at once (one between
// two documents too, whose other commands the browser keeps back); and,
// for a page in a tab in the background, which takes no wheel, a command
// only the page itself answers.
constexpr std::chrono::milliseconds kLookStep{500};
constexpr std::chrono::seconds kInputStep{1};

// What a command fails with on a page held by a dialog nobody saw: the
// browser tells its text only to who listened as it opened.
constexpr std::string_view kUnseenDialog =
    "dialogo JS abierto que nadie vio abrirse (su texto no se puede leer); navega para cerrarlo";

// The line for a dialog answered; one whose event has not been read
// (it came while it was being answered) goes without its text.
std::string note(const std::optional<Dialog>& d, bool accepted) {
  const char* how = accepted ? "aceptado" : "descartado";
  return d ? fmt::format("dialogo {} {}", dialogText(*d), how) : fmt::format("dialogo {}", how);
}

}  // namespace

std::string dialogText(const Dialog& d) {
  std::string_view rest = d.message;
  size_t chars = 0, bytes = 0;
  while (bytes < rest.size() && chars < kMessageChars) {
    bytes += decodeRune(rest.substr(bytes)).len;
    chars++;
  }
  return fmt::format("{} {}", d.kind, quote(rest.substr(0, bytes)));
}

Result<DialogAnswer> parseDialogAnswer(std::string_view text) {
  if (text == "accept") return DialogAnswer::Accept;
  if (text == "dismiss") return DialogAnswer::Dismiss;
  return fail(fmt::format("--dialog {} invalido (accept o dismiss)", quote(text)));
}

DialogWatch::DialogWatch(CDPConn* conn) : st_(std::make_shared<State>()) {
  st_->conn = conn;
  std::shared_ptr<State> st = st_;
  cancel_.push_back(conn->OnEvent("Page.javascriptDialogOpening",
                                  [st](std::string_view, const JsonValue* p) { opened(*st, p); }));
  cancel_.push_back(conn->OnEvent("Page.javascriptDialogClosed", [st](std::string_view, const JsonValue*) { closed(*st); }));
  cancel_.push_back(conn->onStall(kStallProbe, [st] { lookForUnseen(*st); }));
  // Posted: a page blocked by a dialog nobody can see would never answer
  // it, and the first command goes out right behind it anyway.
  (void)conn->post("Page.enable");
}

DialogWatch::~DialogWatch() {
  for (auto& cancel : cancel_) cancel();
}

void DialogWatch::lookForUnseen(State& st) {
  uint64_t told;
  {
    std::lock_guard lk(st.mu);
    if (st.open || st.probing) return;
    told = st.told;
  }
  CDPConn* c = st.conn;
  // A release of no button, which the page never sees (no mouseup).
  const JsonValue nothing = JsonValue::object({
      {"type", JsonValue::string("mouseReleased")},
      {"x", JsonValue::number(0)},
      {"y", JsonValue::number(0)},
      {"button", JsonValue::string("none")},
  });
  // A turn of the wheel by nothing outside the window, which the page
  // does not see either (text input would replace a selection).
  const JsonValue noTurn = JsonValue::object({
      {"type", JsonValue::string("mouseWheel")},
      {"x", JsonValue::number(-100)},
      {"y", JsonValue::number(-100)},
      {"deltaX", JsonValue::number(0)},
      {"deltaY", JsonValue::number(0)},
  });
  auto inputTaken = [&] { return c->sendCDP("Input.dispatchMouseEvent", &nothing, Clock::now() + kInputStep).has_value(); };
  // Mouse input not taken: the page is busy (a script running), not held.
  if (!inputTaken()) return;
  const auto deadline = Clock::now() + kLookStep;
  auto turned = c->sendCDP("Input.dispatchMouseEvent", &noTurn, deadline);
  // Answered, even with an error: the page is free, the command merely
  // slow (a promise, the network, a capture, a navigation).
  if (turned || Clock::now() < deadline || c->connectionLost()) return;
  // A page in a tab in the background takes no wheel either, but answers
  // what only the page itself answers.
  const auto asked = Clock::now() + kLookStep;
  auto tree = c->sendCDP("Page.getFrameTree", nullptr, asked);
  if (tree || Clock::now() < asked || c->connectionLost()) return;
  // A release is still taken at once while the wheel has not been: a
  // page that only now ran into a long script takes no input.
  if (!inputTaken()) return;
  {
    // A dialog told meanwhile is one this session sees (and answers, or
    // holds the page's commands for).
    std::lock_guard lk(st.mu);
    if (st.open || st.told != told) return;
  }
  c->failWaiting(std::string(kUnseenDialog));
}

void DialogWatch::opened(State& st, const JsonValue* p) {
  Dialog d{std::string(jsonStr(p, "type")), std::string(jsonStr(p, "message")),
           std::string(jsonStr(p, "defaultPrompt"))};
  DialogAnswer how;
  {
    std::lock_guard lk(st.mu);
    st.told++;
    how = st.answer;
    if (st.answerUntil && Clock::now() >= *st.answerUntil) how = DialogAnswer::None;
    if (how == DialogAnswer::None) {
      st.open = d;
      st.openSeq++;
    } else {
      st.notes.push_back(note(d, how == DialogAnswer::Accept));
    }
  }
  if (how == DialogAnswer::None) {
    st.conn->holdCommands("dialogo JS abierto: " + dialogText(d), std::string(kAnswerMethod));
    return;
  }
  // This runs in an event's handler, which must never wait (the caller
  // reading the event waits for something else): the answer is posted,
  // and the command waiting for the page goes on once the dialog has
  // closed.
  bool accept = how == DialogAnswer::Accept;
  JsonValue params = JsonValue::object({
      {"accept", JsonValue::boolean(accept)},
      {"promptText", JsonValue::string(accept ? d.defaultPrompt : std::string_view())},
  });
  (void)st.conn->post(kAnswerMethod, &params);
}

void DialogWatch::closed(State& st) {
  std::lock_guard lk(st.mu);
  st.open.reset();
  st.conn->releaseCommands();
}

void DialogWatch::setAnswer(DialogAnswer a, Deadline until) {
  std::lock_guard lk(st_->mu);
  st_->answer = a;
  st_->answerUntil = until;
}

std::optional<Dialog> DialogWatch::open() const {
  std::lock_guard lk(st_->mu);
  return st_->open;
}

Status DialogWatch::answer(bool accept, std::optional<std::string> promptText) {
  std::optional<Dialog> d;
  uint64_t seq;
  {
    std::lock_guard lk(st_->mu);
    d = st_->open;
    seq = st_->openSeq;
  }
  std::string text = promptText.value_or(d ? d->defaultPrompt : std::string());
  JsonValue params = JsonValue::object({
      {"accept", JsonValue::boolean(accept)},
      {"promptText", JsonValue::string(text)},
  });
  auto r = st_->conn->sendCDP(kAnswerMethod, &params, Clock::now() + kAnswerTimeout);
  if (!r) {
    // The browser knows of no dialog this session could answer.
    if (r.error().message().ends_with("No dialog is showing")) return fail("no hay dialogo abierto");
    return std::unexpected(r.error());
  }
  std::lock_guard lk(st_->mu);
  st_->notes.push_back(note(d, accept));
  // Answered: it is closed, whether or not its event was read yet; one
  // that opened since is kept, and keeps the page's commands held.
  if (st_->openSeq == seq) {
    st_->open.reset();
    st_->conn->releaseCommands();
  }
  return {};
}

Status DialogWatch::dismissLeftOpen() {
  if (!open()) return {};
  auto st = answer(false);
  // Closed meanwhile (a navigation ends a dialog): nothing is left open.
  if (!st && st.error().message() == "no hay dialogo abierto") return {};
  return st;
}

bool DialogWatch::stopOnUnseenDialog() {
  if (open()) return false;
  // The probe runs no script: one that outlived the probe would be stopped
  // (Runtime.terminateExecution), and on a page merely slow that would be
  // the page's own script. Enabling again what the watch enabled costs
  // nothing, and a page held by a dialog answers it no more than the first.
  const auto deadline = Clock::now() + kBlockedProbe;
  {
    std::lock_guard lk(st_->mu);
    st_->probing = true;
  }
  auto r = st_->conn->sendCDP("Page.enable", nullptr, deadline);
  {
    std::lock_guard lk(st_->mu);
    st_->probing = false;
  }
  if (r || Clock::now() < deadline || open() || st_->conn->connectionLost()) return false;
  // Posted: the page answers nothing now; the browser stops reporting
  // dialogs to this session at once.
  (void)st_->conn->post("Page.disable");
  return true;
}

std::vector<std::string> DialogWatch::takeNotes() {
  std::lock_guard lk(st_->mu);
  std::vector<std::string> out;
  out.swap(st_->notes);
  return out;
}

}  // namespace brovik
