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

DialogWatch::DialogWatch(CDPConn* conn) : conn_(conn) {
  cancel_.push_back(conn_->OnEvent("Page.javascriptDialogOpening",
                                   [this](std::string_view, const JsonValue* p) { opened(p); }));
  cancel_.push_back(conn_->OnEvent("Page.javascriptDialogClosed", [this](std::string_view, const JsonValue*) { closed(); }));
  // Posted: a page blocked by a dialog nobody can see would never answer
  // it, and the first command goes out right behind it anyway.
  (void)conn_->post("Page.enable");
}

DialogWatch::~DialogWatch() {
  for (auto& cancel : cancel_) cancel();
}

void DialogWatch::opened(const JsonValue* p) {
  Dialog d{std::string(jsonStr(p, "type")), std::string(jsonStr(p, "message")),
           std::string(jsonStr(p, "defaultPrompt"))};
  DialogAnswer how;
  {
    std::lock_guard lk(mu_);
    how = answer_;
    if (how == DialogAnswer::None) {
      open_ = d;
      openSeq_++;
    } else {
      notes_.push_back(note(d, how == DialogAnswer::Accept));
    }
  }
  if (how == DialogAnswer::None) {
    conn_->holdCommands("dialogo JS abierto: " + dialogText(d), std::string(kAnswerMethod));
    return;
  }
  // This runs on the session's reader thread, which must never wait: the
  // answer is posted, and the command waiting for the page goes on once
  // the dialog has closed.
  bool accept = how == DialogAnswer::Accept;
  JsonValue params = JsonValue::object({
      {"accept", JsonValue::boolean(accept)},
      {"promptText", JsonValue::string(accept ? d.defaultPrompt : std::string_view())},
  });
  (void)conn_->post(kAnswerMethod, &params);
}

void DialogWatch::closed() {
  {
    std::lock_guard lk(mu_);
    open_.reset();
  }
  conn_->releaseCommands();
}

void DialogWatch::setAnswer(DialogAnswer a) {
  std::lock_guard lk(mu_);
  answer_ = a;
}

std::optional<Dialog> DialogWatch::open() const {
  std::lock_guard lk(mu_);
  return open_;
}

Status DialogWatch::answerNow(bool accept, const std::optional<std::string>& promptText) {
  std::optional<Dialog> d;
  uint64_t seq;
  {
    std::lock_guard lk(mu_);
    d = open_;
    seq = openSeq_;
  }
  std::string text = promptText.value_or(d ? d->defaultPrompt : std::string());
  JsonValue params = JsonValue::object({
      {"accept", JsonValue::boolean(accept)},
      {"promptText", JsonValue::string(text)},
  });
  auto r = conn_->sendCDP(kAnswerMethod, &params, Clock::now() + kAnswerTimeout);
  if (!r) {
    // The browser knows of no dialog this session could answer.
    if (r.error().message().ends_with("No dialog is showing")) return fail("no hay dialogo abierto");
    return std::unexpected(r.error());
  }
  {
    std::lock_guard lk(mu_);
    notes_.push_back(note(d, accept));
    // Answered: it is closed, whether or not its event was read yet; one
    // that opened since is kept.
    if (openSeq_ == seq) {
      open_.reset();
      conn_->releaseCommands();
    }
  }
  return {};
}

Status DialogWatch::answer(bool accept, std::optional<std::string> promptText) {
  return answerNow(accept, promptText);
}

Status DialogWatch::dismissLeftOpen() {
  if (!open()) return {};
  auto st = answerNow(false, std::nullopt);
  // Closed meanwhile (a navigation ends a dialog): nothing is left open.
  if (!st && st.error().message() == "no hay dialogo abierto") return {};
  return st;
}

std::vector<std::string> DialogWatch::takeNotes() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  out.swap(notes_);
  return out;
}

}  // namespace brovik
