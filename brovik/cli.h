// What every subcommand handler shares: the streams it writes to, its flag
// set, the connection it acts through and the way it reports a failure.
//
// A handler returns its exit status and writes only through its Ctx; it
// never ends the process. A one-shot call is a batch of one line: the same
// handler runs either way, against a Link that opens the connection once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "brovik/output.h"
#include "brovik/page_flags.h"
#include "functions/page/emulation.h"
#include "functions/page/dialog.h"
#include "functions/page/element.h"
#include "functions/page/har_record.h"
#include "functions/page/input.h"
#include "functions/transport/endpoint.h"
#include "functions/support/escape.h"
#include "functions/support/flags.h"

namespace brovik {

class CDPConn;
class ConsoleLog;

using Args = std::span<const std::string>;

// The connection flags of a subcommand, read after parsing. `target` and
// `ws` are null for subcommands that do not define them.
struct ConnFlags {
  std::string* host = nullptr;
  int64_t* port = nullptr;
  std::string* target = nullptr;
  std::string* ws = nullptr;
};

// How long a command answers the dialogs that open (--dialog, batch
// --dialog) when its own --timeout is not longer: past it a page that
// opens one dialog after another has its next one left open, which ends
// the command.
inline constexpr std::chrono::seconds kDialogAnswerWindow{10};

// How long closing may spend taking back what the page settings left in
// the browser (a permission).
inline constexpr std::chrono::seconds kReleaseTimeout{2};

// Where the browser is, and the connections to it, opened on first use and
// kept for every later line of a batch.
class Link {
 public:
  // From the connection flags, parsed here once; flags that do not parse
  // make every connection fail with their error.
  Link(std::string_view host, int64_t port, std::string_view ws, std::string_view target);
  // An endpoint found otherwise (--auto-connect); `name` names it in
  // messages when it was not found.
  Link(Result<Endpoint> endpoint, std::string name);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  // The endpoint when it is reached through the DevTools HTTP endpoints
  // (no WebSocket address), else null.
  const Endpoint* httpEndpoint() const { return endpoint_ && !endpoint_->ws ? &*endpoint_ : nullptr; }

  // The page session, opened at the first call, and watched for
  // JavaScript dialogs from then on.
  Result<CDPConn*> page();
  // The watch of the page session; null before it is open.
  DialogWatch* dialogs() { return dialogs_.get(); }

  // What every command does with the dialogs that open while it runs,
  // unless it says otherwise (batch --dialog).
  DialogAnswer defaultAnswer = DialogAnswer::None;
  // A connection that speaks the Target domain (for the tab subcommands
  // with a WebSocket address): the page session's own connection when one
  // is open, else one of its own. With `noAddress`, an endpoint that
  // answers without the browser's own address (one that serves the tab
  // endpoints only) sets it and leaves the browser in reach.
  Result<CDPConn*> browser(bool* noAddress);
  Result<CDPConn*> browser() { return browser(nullptr); }

  // True once the browser is out of reach through this link: a connection
  // it opened was lost, its page session ended (the page closed), or a
  // connection could not be opened at all.
  bool lost() const;

  // Settings for the page: they join those already asked for and reach
  // the page at the next applySettings().
  void addSettings(const PageSettings& settings);
  // Applies the settings not applied yet to the page session, which must
  // be open. They last as long as the session.
  Status applySettings();
  // Puts the window size of the settings back (after a capture of
  // another size).
  Status restoreMetrics() { return emulation_.restoreMetrics(page_.get()); }
  // Whether the settings in force need the Network domain left on.
  bool holdsNetwork() const { return emulation_.holdsNetwork() || requests_; }
  // The routes in force on the page session (--route).
  const std::vector<Route>& routes() const { return emulation_.active().routes; }

  // Records what the page logs and the requests it makes from the moment
  // the page session opens (batch and mcp ask so before their first
  // line, through sessionLink()).
  void recordFromStart() { fromStart_ = true; }
  // The page's console log: the one recording since the page session
  // opened, or else one started now. The page session must be open.
  Result<ConsoleLog*> console();
  // The page's requests since the page session opened; only when asked
  // to record from the start. The page session must be open.
  Result<HarRecorder*> requestsSinceStart();


  // The keys and mouse buttons held down (press --down, mouse down) and
  // where the pointer is, from one line of a batch to the next; close()
  // lets them go.
  HeldInput& held() { return held_; }

  // Records that the browser's HTTP endpoints gave no answer: the browser
  // is out of reach as when a connection could not be opened.
  void unreachable() { unreachable_ = true; }

  // False when the connection flags do not name an address.
  bool valid() const { return endpoint_.has_value(); }

  // Dismisses a dialog the page session saw and that is still open (no
  // later connection could answer it), then closes what is open; later
  // calls do nothing. Returns the lines to report ("dialogo ...
  // descartado", or why that failed).
  std::vector<std::string> close();

  // While `on`, the page session is read between commands (a batch
  // waiting for its next line), so that its dialogs are answered or held
  // and its console recorded as they come.
  void watch(bool on) {
    if (page_) page_->watch(on);
  }

  // "host:port", or the WebSocket address without its secrets.
  const std::string& name() const { return name_; }

 private:
  // Starts the console log and the requests' recording when a batch asked
  // for them; a failure is kept for the line that asks.
  void startFromStart();

  Result<Endpoint> endpoint_;
  std::string name_;
  std::unique_ptr<CDPConn> page_;
  std::unique_ptr<DialogWatch> dialogs_;
  std::unique_ptr<CDPConn> browser_;
  PageSettings pending_;
  PageEmulation emulation_;
  bool fromStart_ = false;
  std::unique_ptr<ConsoleLog> console_;
  std::optional<Error> consoleErr_;  // why recording from the start failed
  std::unique_ptr<HarRecorder> requests_;
  std::optional<Error> requestsErr_;
  bool unreachable_ = false;
  HeldInput held_;
};

// The frame --frame names, entered from the page session: the session
// its document is reached through and, unless it is the main frame,
// where an expression of the user runs in it (evaluate, get-html,
// wait-js).
struct FrameScope {
  std::unique_ptr<PageWorld> top;
  CDPConn* session = nullptr;
  EvalIn in;
};
Result<FrameScope> frameScope(CDPConn* page, const FramePath& path);

// The context of one subcommand run.
class Ctx {
 public:
  Ctx(Output& out, Output& err, Link* link) : out_(out), err_(err), link_(link) {}

  // Writes a result to standard output.
  void out(std::string_view text) { out_.write(text); }

  // Writes "brovik: ", the message and a newline to standard error (the
  // message through oneLine, so that it stays one line of text whatever
  // it quotes) and returns 1.
  int failMessage(std::string_view message);

  template <class... A>
  int fail(fmt::format_string<A...> format, A&&... args) {
    return failMessage(fmt::format(format, std::forward<A>(args)...));
  }

  // The same for a usage error found after parsing (flags that do not go
  // together, a value out of its range): returns 2.
  template <class... A>
  int usageError(fmt::format_string<A...> format, A&&... args) {
    failMessage(fmt::format(format, std::forward<A>(args)...));
    return 2;
  }

  // Writes text as it is to standard error (standard output is flushed
  // first, so that the two streams keep their order).
  void err(std::string_view text);

  // Defines --host and --port; with `page` also --target; then --ws.
  ConnFlags addConnFlags(FlagSet& fs, bool page = true);

  // Defines --dialog accept|dismiss: the command answers every dialog that
  // opens while it runs so, within its limit (kDialogAnswerWindow, or its
  // --timeout when longer). parse() checks the value.
  void addDialogFlag(FlagSet& fs);
  // The --timeout, in seconds, that bounds the answering of dialogs too.
  void dialogLimit(const int64_t* seconds) { dialogSeconds_ = seconds; }
  // What --dialog asked for (None when absent or not defined).
  DialogAnswer dialogAnswer() const { return dialogAnswer_; }

  // Defines --timeout: how long an action waits for its element to be
  // actionable, in seconds (default 5; 0 checks once).
  int64_t* addActionTimeout(FlagSet& fs);

  // Defines --settle-ms: how long an action waits at most, after it
  // acted, for the page to settle (default kSettleLimit; 0 = no wait).
  void addSettleFlag(FlagSet& fs);
  // Runs an action on the page session connect() opened, then waits for
  // the page to settle within --settle-ms (settle.h); the action's status.
  Status settled(CDPConn* c, const std::function<Status()>& action);

  // Defines --ref: the element named by a ref (as snapshot prints them)
  // in place of --selector.
  std::string* addRefFlag(FlagSet& fs);
  // Asks for --frame, defined after every other flag of the subcommand:
  // the frame whose document the subcommand works in, a CSS selector of
  // its <iframe> element in the main document ("F >> G" one level
  // deeper). parse() reads it into frame(), and element() puts it into
  // the target.
  void addFrameFlag() { frameWanted_ = true; }
  // After parse(): the frame --frame names (empty without it).
  const FramePath& frame() const { return frame_; }

  // What the help of a --selector that --ref may replace ends with.
  static constexpr std::string_view kUnlessRef = " (obligatorio salvo con --ref)";

  // After parse(), for a subcommand that acts on one element: the element
  // --selector or --ref names, exactly one of the two (with `required`
  // false, also neither: out stays empty). Returns -1 when the handler
  // goes on; otherwise the status it must return: 1 with "--selector
  // obligatorio" when neither is given and one is required, 2 when both
  // are given or the ref does not parse ("ref \"x\" no valida: ...").
  // With a `prefix` the flags are --<prefix>selector and --<prefix>ref,
  // and a ref that does not parse is told after its flag's name.
  int element(const std::string& selector, const std::string& ref, bool required, ElementTarget& out,
              std::string_view prefix = {});

  // Adds the shared flags to fs (--auto-connect after connection flags,
  // and the page settings after page connection flags), then parses args
  // into it. Returns -1 when the handler goes on; otherwise the status the
  // handler must return at once (a malformed argument or setting, a help
  // request, more than `operands` arguments after the flags, or
  // connection flags on a line of a batch).
  int parse(FlagSet& fs, Args args, size_t operands = 0);

  // The link named by the flags, or the batch's.
  Link* link(const ConnFlags& flags);
  // The link of a run of many commands (batch, mcp): the dialogs answered
  // as --dialog says, what the page logs recorded from the first
  // connection on (console --since-start).
  Link* sessionLink(const ConnFlags& flags);
  // Drops the link that sessionLink() made (its browser went away) and
  // makes a new one the same way, which connects anew when first used.
  Link* relink(const ConnFlags& flags);

  // The page session through the given flags (or the batch's), with the
  // page settings asked for in force, or null after writing "brovik:
  // connect <where>: <error>" (or "brovik: <subcommand>: --<flag>: ..."
  // when the browser refuses a setting). From then on the dialogs that
  // open are answered as --dialog (or the batch) says.
  CDPConn* connect(const ConnFlags& flags);

  // The settings this command line asks for.
  const PageSettings& settings() const { return settings_; }

  // The dialog watch of the page session connect() opened; null before.
  DialogWatch* dialogs();

  // Ends the command: reports the dialogs answered while it ran, one line
  // each, and gives the batch's answer back to later lines; a call that
  // opened its own connection closes it (close()). Returns `status`, or 1
  // when a dialog left open could not be dismissed.
  int finish(int status);

  // The same for the Target domain of a WebSocket address. With
  // `noAddress`, an endpoint that serves the tab endpoints only sets it
  // and is not reported: null then means "no browser address".
  CDPConn* connectBrowser(const ConnFlags& flags, bool* noAddress = nullptr);

  Output& output() { return out_; }
  Output& errors() { return err_; }

  // Set for a line of a batch (or a call of mcp): the connection belongs
  // to it, and a line may not name one of its own.
  bool inBatch = false;

  // Defines the shared flags after the handler's own (see page_flags.h)
  // and, after parsing, reads them: status 2 after a message for a value
  // or combination they refuse, else -1.
  void addSharedFlags(FlagSet& fs);
  int readSharedFlags(const FlagSet& fs);

  // Set to describe the subcommand instead of running it: parse() stores
  // the flag set's flags here and returns 0, so that the handler ends
  // before doing anything (see describe.h).
  std::vector<FlagInfo>* describe = nullptr;

 private:
  CDPConn* open(const ConnFlags& flags, Result<CDPConn*> (Link::*how)());
  // Writes why the link's connection failed; returns null.
  CDPConn* connectFailed(Link* l, const Error& e);

  Output& out_;
  Output& err_;
  Link* link_;  // the batch's (or mcp's); null for one call
  std::unique_ptr<Link> own_;
  // Set by addConnFlags: which shared flags parse() adds.
  bool connFlags_ = false;
  bool pageFlags_ = false;
  SharedFlags shared_;
  PageSettings settings_;
  std::string word_;  // the flag set's name
  std::string* dialogFlag_ = nullptr;
  bool frameWanted_ = false;
  std::string* frameFlag_ = nullptr;
  FramePath frame_;
  DialogAnswer dialogAnswer_ = DialogAnswer::None;
  const int64_t* dialogSeconds_ = nullptr;
  const int64_t* settleMs_ = nullptr;
};

// Subcommand handlers.
using Handler = int (*)(Ctx&, Args);

int cmdLaunch(Ctx& ctx, Args args);
int cmdNavigate(Ctx& ctx, Args args);
int cmdGetHTML(Ctx& ctx, Args args);
int cmdScreenshot(Ctx& ctx, Args args);
int cmdEvaluate(Ctx& ctx, Args args);
int cmdClick(Ctx& ctx, Args args);
int cmdType(Ctx& ctx, Args args);
int cmdWaitLoad(Ctx& ctx, Args args);
int cmdWaitElement(Ctx& ctx, Args args);
int cmdSetCookie(Ctx& ctx, Args args);
int cmdFindByText(Ctx& ctx, Args args);
int cmdClickText(Ctx& ctx, Args args);
int cmdHarRecord(Ctx& ctx, Args args);
int cmdListTabs(Ctx& ctx, Args args);
int cmdNewTab(Ctx& ctx, Args args);
int cmdCloseTab(Ctx& ctx, Args args);
int cmdActivateTab(Ctx& ctx, Args args);
int cmdPdf(Ctx& ctx, Args args);
int cmdGetCookies(Ctx& ctx, Args args);
int cmdDeleteCookies(Ctx& ctx, Args args);
int cmdPress(Ctx& ctx, Args args);
int cmdHover(Ctx& ctx, Args args);
int cmdSelect(Ctx& ctx, Args args);
int cmdBatch(Ctx& ctx, Args args);
int cmdCloseSession(Ctx& ctx, Args args);
int cmdDialog(Ctx& ctx, Args args);
int cmdConsole(Ctx& ctx, Args args);
int cmdEmulate(Ctx& ctx, Args args);
int cmdState(Ctx& ctx, Args args);
int cmdSnapshot(Ctx& ctx, Args args);
int cmdWaitText(Ctx& ctx, Args args);
int cmdWaitURL(Ctx& ctx, Args args);
int cmdWaitJS(Ctx& ctx, Args args);
int cmdWaitNetworkIdle(Ctx& ctx, Args args);
int cmdFill(Ctx& ctx, Args args);
int cmdCheck(Ctx& ctx, Args args);
int cmdUncheck(Ctx& ctx, Args args);
int cmdUpload(Ctx& ctx, Args args);
int cmdScroll(Ctx& ctx, Args args);
int cmdBack(Ctx& ctx, Args args);
int cmdForward(Ctx& ctx, Args args);
int cmdReload(Ctx& ctx, Args args);
int cmdFocus(Ctx& ctx, Args args);
int cmdBlur(Ctx& ctx, Args args);
int cmdMouse(Ctx& ctx, Args args);
int cmdDrag(Ctx& ctx, Args args);
int cmdDownload(Ctx& ctx, Args args);
int cmdRequests(Ctx& ctx, Args args);
int cmdMcp(Ctx& ctx, Args args);

}  // namespace brovik
