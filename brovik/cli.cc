#include "brovik/cli.h"

#include <cstdlib>

#include "functions/page/console.h"
#include "functions/transport/active_port.h"
#include "functions/transport/cdp_close.h"
#include "functions/transport/cdp_connect.h"

namespace brovik {

Link::Link(std::string_view host, int64_t port, std::string_view ws, std::string_view target)
    : endpoint_(parseEndpoint(host, port, ws, target)), name_(endpointName(host, port, ws)) {}

Link::Link(Result<Endpoint> endpoint, std::string name)
    : endpoint_(std::move(endpoint)), name_(endpoint_ ? endpoint_->name : std::move(name)) {}

Link::~Link() { close(); }

Result<CDPConn*> Link::page() {
  if (!endpoint_) return fail("cdp connect: ", endpoint_.error());
  if (!page_) {
    auto c = CdpConnect(*endpoint_);
    if (!c) return std::unexpected(c.error());
    page_ = std::move(*c);
    startConsoleFromStart();
  }
  return page_.get();
}

Result<CDPConn*> Link::browser() {
  // A page session on a browser's address speaks for the browser too; one
  // on a page's own address does not.
  if (page_ && endpoint_ && endpoint_->ws && endpoint_->ws->pageID.empty()) return page_.get();
  if (!endpoint_) return fail("cdp connect: ", endpoint_.error());
  if (!browser_) {
    auto c = CdpConnectBrowser(*endpoint_);
    if (!c) return std::unexpected(c.error());
    browser_ = std::move(*c);
  }
  return browser_.get();
}

bool Link::lost() const {
  return (page_ && page_->connectionLost()) || (browser_ && browser_->connectionLost());
}

void Link::close() {
  // Shutting the streams down is all a closing needs; the sessions' reader
  // threads end by themselves and nothing waits for them, since the
  // process ends right after (the sessions are left to it).
  console_.reset();
  if (page_) emulation_.release(page_.get(), Clock::now() + kReleaseTimeout);
  if (page_) (void)CdpClose(page_.release(), 0);
  if (browser_) (void)CdpClose(browser_.release(), 0);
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

int Ctx::parse(FlagSet& fs, Args args) {
  addSharedFlags(fs);
  if (describe) {
    *describe = fs.list();
    return 0;
  }
  auto r = fs.Parse(args);
  if (!r) {
    err(r.error().output);
    return r.error().status;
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

Link* Ctx::link(const ConnFlags& flags) {
  if (link_) return link_;
  if (!own_) {
    std::string target = flags.target ? *flags.target : std::string();
    if (shared_.autoConnect && *shared_.autoConnect) {
      const char* home = std::getenv("HOME");
      const char* config = std::getenv("XDG_CONFIG_HOME");
      auto dirs = defaultProfileDirs(home ? home : "", config ? config : "");
      own_ = std::make_unique<Link>(findActiveBrowser(dirs, target, Clock::now() + kConnectTimeout), "auto");
    } else {
      own_ = std::make_unique<Link>(*flags.host, *flags.port, flags.ws ? *flags.ws : std::string(), target);
    }
    own_->addSettings(settings_);
  }
  return own_.get();
}

CDPConn* Ctx::open(const ConnFlags& flags, Result<CDPConn*> (Link::*how)()) {
  Link* l = link(flags);
  auto c = (l->*how)();
  if (!c) {
    fail("connect {}: {}", l->name(), c.error().message());
    return nullptr;
  }
  return *c;
}

CDPConn* Ctx::connect(const ConnFlags& flags) {
  // A line of a batch adds its settings to the batch's.
  if (link_) link_->addSettings(settings_);
  CDPConn* c = open(flags, &Link::page);
  if (!c) return nullptr;
  if (auto st = link(flags)->applySettings(); !st) {
    fail("{}: {}", word_, st.error().message());
    return nullptr;
  }
  return c;
}

CDPConn* Ctx::connectBrowser(const ConnFlags& flags) { return open(flags, &Link::browser); }

}  // namespace brovik
