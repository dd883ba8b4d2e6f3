#include "brovik/cli.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "functions/page/console.h"
#include "functions/page/element.h"
#include "functions/page/settle.h"
#include "functions/transport/active_port.h"
#include "functions/transport/cdp_close.h"
#include "functions/transport/cdp_connect.h"
#include "functions/support/cancel.h"
#include "functions/support/duration.h"
#include "functions/support/quote.h"

namespace brovik {

Link::Link(std::string_view host, int64_t port, std::string_view ws, std::string_view target)
    : endpoint_(parseEndpoint(host, port, ws, target)), name_(endpointName(host, port, ws)) {}

// The name is read from the member because the parameter has already been moved from; this relies
// on endpoint_ being declared before name_.
Link::Link(Result<Endpoint> endpoint, std::string name)
    : endpoint_(std::move(endpoint)), name_(endpoint_ ? endpoint_->name : std::move(name)) {}

Link::~Link() { close(); }

Result<CDPConn*> Link::page() {
  if (!endpoint_) {
    unreachable_ = true;
    return std::unexpected(endpoint_.error());
  }
  if (!page_) {
    auto c = CdpConnect(*endpoint_);
    if (!c) {
      unreachable_ = true;
      return std::unexpected(c.error());
    }
    page_ = std::move(*c);
    dialogs_ = std::make_unique<DialogWatch>(page_.get());
    // Posted, as the Page domain is: a page whose renderer ended before
    // this session began says so at once (Inspector.targetCrashed), ahead
    // of the answer to the first command.
    (void)page_->post("Inspector.enable");
    startFromStart();
  }
  return page_.get();
}

Result<CDPConn*> Link::browser(bool* noAddress) {
  if (noAddress) *noAddress = false;
  // A page session on a browser's address speaks for the browser too; one
  // on a page's own address does not.
  if (page_ && endpoint_ && endpoint_->ws && endpoint_->ws->pageID.empty()) return page_.get();
  if (!endpoint_) {
    unreachable_ = true;
    return std::unexpected(endpoint_.error());
  }
  if (!browser_) {
    bool none = false;
    auto c = CdpConnectBrowser(*endpoint_, &none);
    if (!c) {
      if (noAddress && none) {
        *noAddress = true;
      } else {
        unreachable_ = true;
      }
      return std::unexpected(c.error());
    }
    browser_ = std::move(*c);
  }
  return browser_.get();
}

bool Link::lost() const {
  return unreachable_ || (page_ && (page_->connectionLost() || page_->sessionGone())) ||
         (browser_ && browser_->connectionLost());
}

std::vector<std::string> Link::close() {
  std::vector<std::string> lines;
  if (dialogs_) {
    Status dismissed;
    if (!page_->connectionLost()) dismissed = dialogs_->dismissLeftOpen();
    lines = dialogs_->takeNotes();
    if (!dismissed) lines.push_back("descartar dialogo: " + dismissed.error().message());
    // The watch's handlers go before the session they belong to.
    dialogs_.reset();
  }
  // Shutting the streams down is all a closing needs (a watch still on
  // ends with its stream); the sessions themselves are left to the
  // process, which ends right after, or connects anew (mcp).
  console_.reset();
  requests_.reset();
  // What the page was given to hold comes up before the session ends.
  if (page_) held_.release(page_.get(), Clock::now() + kReleaseTimeout);
  if (page_) emulation_.release(page_.get(), Clock::now() + kReleaseTimeout);
  if (page_) (void)CdpClose(page_.release(), 0);
  if (browser_) (void)CdpClose(browser_.release(), 0);
  return lines;
}

int Ctx::failMessage(std::string_view message) {
  err("brovik: " + oneLine(message) + "\n");
  return 1;
}

void Ctx::err(std::string_view text) {
  out_.flush();
  err_.write(text);
  err_.flush();
}

ConnFlags Ctx::addConnFlags(FlagSet& fs, bool page) {
  connFlags_ = true;
  pageFlags_ = page;
  ConnFlags f;
  f.host = fs.String("host", "localhost", "host CDP");
  f.port = fs.Int("port", 9222, "puerto CDP");
  if (page) f.target = fs.String("target", "", "id del target (vacio = la primera pagina)");
  f.ws = fs.String("ws", "", "direccion WebSocket ws:// o wss:// (reemplaza --host y --port)");
  return f;
}

void Ctx::addDialogFlag(FlagSet& fs) {
  dialogFlag_ = fs.String("dialog", "", "responder a los dialogos JS que se abran: accept o dismiss");
}

int64_t* Ctx::addActionTimeout(FlagSet& fs) {
  int64_t* seconds = fs.Int("timeout", kActionTimeout.count(),
                "segundos de espera a que el elemento sea accionable (0 = comprobar una vez)", 0,
                std::numeric_limits<int64_t>::max());
  dialogSeconds_ = seconds;
  return seconds;
}

void Ctx::addSettleFlag(FlagSet& fs) {
  settleMs_ = fs.Int("settle-ms", kSettleLimit.count(),
                     "ms como mucho de espera a que la pagina se asiente tras la accion (0 = no esperar)", 0, 60000);
}

Status Ctx::settled(CDPConn* c, const std::function<Status()>& action) {
  Link* l = link_ ? link_ : own_.get();
  return ::brovik::settled(c, std::chrono::milliseconds(*settleMs_), l->holdsNetwork(), action);
}

std::string* Ctx::addRefFlag(FlagSet& fs) {
  return fs.String("ref", "", "ref del elemento, como la imprime snapshot (en lugar de --selector)");
}

Result<FrameScope> frameScope(CDPConn* page, const FramePath& path) {
  FrameScope scope;
  scope.top = std::make_unique<PageWorld>(page);
  scope.session = page;
  if (path.empty()) return scope;
  auto in = enterFrame(*scope.top, path);
  if (!in) return std::unexpected(in.error());
  PageWorld* world = *in;
  scope.session = world->conn();
  scope.in = [world](std::string_view expression, std::string_view group, Deadline deadline) {
    return world->evaluateInPage(expression, group, deadline);
  };
  return scope;
}

int Ctx::element(const std::string& selector, const std::string& ref, bool required, ElementTarget& out,
                 std::string_view prefix) {
  if (!selector.empty() && !ref.empty()) return usageError("--{0}selector y --{0}ref no se combinan", prefix);
  if (!ref.empty()) {
    auto r = parseRef(ref);
    if (!r) return usageError("{}{}", prefix.empty() ? "" : fmt::format("--{}ref: ", prefix), r.error().message());
    out = ElementTarget(*r);
    return -1;
  }
  if (selector.empty() && required) return fail("--{}selector obligatorio", prefix);
  out = ElementTarget(selector);
  if (!selector.empty()) out.frame = frame_;
  return -1;
}

int Ctx::parse(FlagSet& fs, Args args, size_t operands) {
  addSharedFlags(fs);
  // Comes after addSharedFlags() so that the description includes the shared flags, and before
  // Parse() so that the arguments are never looked at.
  if (describe) {
    *describe = fs.list();
    return 0;
  }
  auto r = fs.Parse(args);
  if (!r) {
    err(r.error().output);
    return r.error().status;
  }
  // The index names the first surplus argument: with operands = 1 and arguments "a b c", the
  // message quotes "b".
  if (fs.Args().size() > operands) {
    failMessage(fmt::format("{}: argumento inesperado: {}", fs.name(), quote(fs.Args()[operands])));
    return 2;
  }
  // dialogFlag_ is null unless addDialogFlag() ran. Testing isSet() rather than the text means an
  // explicit empty value still goes through parseDialogAnswer().
  if (dialogFlag_ && fs.isSet("dialog")) {
    auto answer = parseDialogAnswer(*dialogFlag_);
    if (!answer) return usageError("{}", answer.error().message());
    dialogAnswer_ = *answer;
  }
  if (inBatch) {
    for (std::string_view name : {"host", "port", "target", "ws", "auto-connect"}) {
      if (fs.isSet(name)) {
        err(fmt::format("brovik: batch: --{} no se admite en una linea (la conexion es la de batch)\n", name));
        return 2;
      }
    }
  }
  return readSharedFlags(fs);
}

// Call only after parse(), since the flag values and settings_ are read here. Once own_ exists,
// later calls return it and ignore their flags.
Link* Ctx::link(const ConnFlags& flags) {
  if (link_) return link_;
  if (!own_) {
    std::string target = flags.target ? *flags.target : std::string();
    if (shared_.autoConnect && *shared_.autoConnect) {
      const char* home = std::getenv("HOME");
      const char* config = std::getenv("XDG_CONFIG_HOME");
      auto dirs = defaultProfileDirs(home ? home : "", config ? config : "");
      auto found = findActiveBrowser(dirs, target, Clock::now() + kConnectTimeout);
      // No browser found is a failure to connect, told as one (flags that
      // name no address are told bare).
      if (!found) found = ::brovik::fail("connect auto: cdp connect: ", found.error());
      own_ = std::make_unique<Link>(std::move(found), "auto");
    } else {
      own_ = std::make_unique<Link>(*flags.host, *flags.port, flags.ws ? *flags.ws : std::string(), target);
    }
    own_->addSettings(settings_);
  }
  return own_.get();
}

Link* Ctx::sessionLink(const ConnFlags& flags) {
  Link* l = link(flags);
  l->defaultAnswer = dialogAnswer();
  l->recordFromStart();
  return l;
}

Link* Ctx::relink(const ConnFlags& flags) {
  own_.reset();
  return sessionLink(flags);
}

CDPConn* Ctx::open(const ConnFlags& flags, Result<CDPConn*> (Link::*how)()) {
  Link* l = link(flags);
  auto c = (l->*how)();
  if (!c) return connectFailed(l, c.error());
  return *c;
}

CDPConn* Ctx::connectFailed(Link* l, const Error& e) {
  // Flags that name no address are reported as they are: there is no
  // address to name.
  if (!l->valid()) {
    failMessage(e.message());
  } else {
    fail("connect {}: {}", l->name(), e.message());
  }
  return nullptr;
}

CDPConn* Ctx::connect(const ConnFlags& flags) {
  // A line of a batch adds its settings to the batch's.
  if (link_) link_->addSettings(settings_);
  CDPConn* c = open(flags, &Link::page);
  if (!c) return nullptr;
  // A call that is cancelled (mcp) stops waiting for the page's answers;
  // the registration ends with the call, which the session outlives.
  whenCancelled([c] { c->failWaiting(std::string(kCancelled)); });
  Link* l = link(flags);
  std::chrono::nanoseconds window = kDialogAnswerWindow;
  if (dialogSeconds_) window = std::max(window, secondsToDuration(*dialogSeconds_));
  l->dialogs()->setAnswer(dialogFlag_ && dialogAnswer_ != DialogAnswer::None ? dialogAnswer_ : l->defaultAnswer,
                          saturatingAdd(Clock::now(), window));
  if (auto st = l->applySettings(); !st) {
    fail("{}: {}", word_, st.error().message());
    return nullptr;
  }
  return c;
}

DialogWatch* Ctx::dialogs() {
  Link* l = link_ ? link_ : own_.get();
  return l ? l->dialogs() : nullptr;
}

int Ctx::finish(int status) {
  std::vector<std::string> lines;
  if (own_) {
    lines = own_->close();
  } else if (link_ && link_->dialogs()) {
    lines = link_->dialogs()->takeNotes();
    link_->dialogs()->setAnswer(link_->defaultAnswer);
  }
  for (const auto& line : lines) {
    failMessage(line);
    // The prefix must match the text Link::close() builds. Only a status of 0 becomes 1; a 2, for
    // example, stays 2.
    if (line.starts_with("descartar dialogo: ")) status = status == 0 ? 1 : status;
  }
  return status;
}

CDPConn* Ctx::connectBrowser(const ConnFlags& flags, bool* noAddress) {
  if (!noAddress) return open(flags, &Link::browser);
  Link* l = link(flags);
  auto c = l->browser(noAddress);
  if (!c) return *noAddress ? nullptr : connectFailed(l, c.error());
  return *c;
}

}  // namespace brovik
