#include "brovik/cli.h"

#include "functions/transport/cdp_close.h"
#include "functions/transport/cdp_connect.h"
#include "functions/support/quote.h"

namespace brovik {

Link::Link(std::string_view host, int64_t port, std::string_view ws, std::string_view target)
    : endpoint_(parseEndpoint(host, port, ws, target)), name_(endpointName(host, port, ws)) {}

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
  }
  return page_.get();
}

Result<CDPConn*> Link::browser() {
  if (page_) return page_.get();
  if (!endpoint_) {
    unreachable_ = true;
    return std::unexpected(endpoint_.error());
  }
  if (!browser_) {
    auto c = CdpConnectBrowser(*endpoint_);
    if (!c) {
      unreachable_ = true;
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

void Link::close() {
  // Shutting the streams down is all a closing needs; the sessions' reader
  // threads end by themselves and nothing waits for them, since the
  // process ends right after (the sessions are left to it).
  if (page_) (void)CdpClose(page_.release(), 0);
  if (browser_) (void)CdpClose(browser_.release(), 0);
}

std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char ch : text) {
    if (ch == '\n') {
      line += "\\n";
    } else if (ch == '\r') {
      line += "\\r";
    } else if (ch == '\t') {
      line += "\\t";
    } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
      line += fmt::format("\\x{:02x}", static_cast<unsigned char>(ch));
    } else {
      line += ch;
    }
  }
  return line;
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
  ConnFlags f;
  f.host = fs.String("host", "localhost", "host CDP");
  f.port = fs.Int("port", 9222, "puerto CDP");
  if (page) f.target = fs.String("target", "", "id del target (vacio = la primera pagina)");
  f.ws = fs.String("ws", "", "direccion WebSocket ws:// o wss:// (reemplaza --host y --port)");
  return f;
}

int Ctx::parse(FlagSet& fs, Args args, size_t operands) {
  if (describe) {
    *describe = fs.list();
    return 0;
  }
  auto r = fs.Parse(args);
  if (!r) {
    err(r.error().output);
    return r.error().status;
  }
  if (fs.Args().size() > operands) {
    failMessage(fmt::format("{}: argumento inesperado: {}", fs.name(), quote(fs.Args()[operands])));
    return 2;
  }
  if (inBatch) {
    for (std::string_view name : {"host", "port", "target", "ws"}) {
      if (fs.isSet(name)) {
        err(fmt::format("brovik: batch: --{} no se admite en una linea (la conexion es la de batch)\n", name));
        return 2;
      }
    }
  }
  return -1;
}

Link* Ctx::link(const ConnFlags& flags) {
  if (link_) return link_;
  if (!own_) {
    own_ = std::make_unique<Link>(*flags.host, *flags.port, flags.ws ? *flags.ws : std::string(),
                                  flags.target ? *flags.target : std::string());
  }
  return own_.get();
}

CDPConn* Ctx::open(const ConnFlags& flags, Result<CDPConn*> (Link::*how)()) {
  Link* l = link(flags);
  auto c = (l->*how)();
  if (!c) {
    // Flags that name no address are reported as they are: there is no
    // address to name.
    if (!l->valid()) {
      failMessage(c.error().message());
    } else {
      fail("connect {}: {}", l->name(), c.error().message());
    }
    return nullptr;
  }
  return *c;
}

CDPConn* Ctx::connect(const ConnFlags& flags) { return open(flags, &Link::page); }

CDPConn* Ctx::connectBrowser(const ConnFlags& flags) { return open(flags, &Link::browser); }

}  // namespace brovik
