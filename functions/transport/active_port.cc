// Reading DevToolsActivePort files of the usual profile directories.

#include "functions/transport/active_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "functions/support/decimal.h"
#include "functions/support/file.h"
#include "functions/transport/devtools_http.h"
#include "functions/transport/http_client.h"

namespace brovik {
namespace {

// The file's text, up to a size no such file exceeds.
Result<std::string> readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errnoError("open " + path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      return std::unexpected(errnoError("read " + path, err));
    }
    // The size is tested before each append, so the text holds at most 65536 + 4096 bytes.
    if (n == 0 || text.size() > 65536) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Cuts the first line off rest, which moves on past the line feed, so repeated calls walk the
// text. The line comes back without its line feed and without one trailing carriage return; both
// views point into the caller's text, which must outlive them.
std::string_view firstLine(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // The last line may lack a line feed; rest then becomes empty, which ends the loop in addOwners.
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The fields of a line, split at runs of spaces.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') j++;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Adds the owners of the listening sockets of one table whose local
// address is one of `addresses` (as the table writes them) and port is
// `port`.
void addOwners(std::string_view table, std::initializer_list<std::string_view> addresses, int port,
               std::vector<uint32_t>& owners) {
  // The tables write ports as four upper-case hex digits: 9222 gives ":2406". With the colon, the
  // suffix test compares the whole port, and the address is what stands before it.
  const std::string portHex = fmt::format(":{:04X}", port);
  std::string_view rest = table;
  (void)firstLine(rest);  // the column names
  while (!rest.empty()) {
    // State 0A is a listening socket. Rows with fewer than eight fields, blank ones included, are
    // skipped.
    auto f = fields(firstLine(rest));
    // sl, local address, remote address, state, queues, timer, retransmits, uid.
    if (f.size() < 8 || f[3] != "0A" || !f[1].ends_with(portHex)) continue;
    std::string_view addr = f[1].substr(0, f[1].size() - portHex.size());
    bool match = false;
    for (std::string_view a : addresses) match = match || addr == a;
    if (!match) continue;
    auto uid = parseCount(f[7], UINT32_MAX);
    if (uid) owners.push_back(static_cast<uint32_t>(*uid));
  }
}

}  // namespace

std::vector<uint32_t> loopbackListenerOwners(std::string_view tcp, std::string_view tcp6, int port) {
  std::vector<uint32_t> owners;
  // 127.0.0.1 and 0.0.0.0, in the table's byte order.
  addOwners(tcp, {"0100007F", "00000000"}, port, owners);
  // ::, which takes IPv4 too unless the socket is IPv6 only, and
  // ::ffff:127.0.0.1.
  addOwners(tcp6, {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"}, port, owners);
  return owners;
}

// Two checks in a fixed order: the socket's owner, from tables read without touching the port, and
// only then the request to /json/version.
Status checkActiveBrowser(int port, std::string_view wsPath, Deadline deadline) {
#ifdef __linux__
  // Tables of a busy machine run to megabytes; never more than this.
  constexpr size_t kMaxTable = 64u << 20;
  auto tcp = readWholeFile("/proc/net/tcp", kMaxTable);
  if (!tcp) return std::unexpected(tcp.error());
  auto tcp6 = readWholeFile("/proc/net/tcp6", kMaxTable);
  if (!tcp6) tcp6 = std::string();  // a system without IPv6
  const auto owners = loopbackListenerOwners(*tcp, *tcp6, port);
  if (owners.empty()) return fail(fmt::format("nada escucha en 127.0.0.1:{}", port));
  const uint32_t me = ::geteuid();
  // One foreign owner is enough to refuse, even when another matching row belongs to this user.
  for (uint32_t uid : owners) {
    if (uid != me) return fail(fmt::format("el puerto {} es de otro usuario (uid {}), no se le envia nada", port, uid));
  }
  const bool ownerChecked = true;
#else
  const bool ownerChecked = false;
#endif
  auto version = httpRequest("GET", "127.0.0.1", port, "/json/version", deadline);
  if (!version) return std::unexpected(version.error());
  if (version->status == 200) {
    auto doc = decodeBody(version->body);
    // A body that is not JSON leaves ws empty, and so ends in the same refusal as a wrong path.
    std::string_view ws = doc ? jsonStr(&doc->root, "webSocketDebuggerUrl") : std::string_view();
    auto addr = parseWsURL(ws);
    if (!addr || addr->target != wsPath) {
      return fail(fmt::format("el navegador del puerto {} no es el del archivo: /json/version no da {}", port, wsPath));
    }
    return {};
  }
  // Any status but 200 comes here. With the owner known, a 404 is accepted below; without it
  // nothing ties the peer to the file.
  if (!ownerChecked) {
    return fail(fmt::format("el puerto {} no da /json/version (HTTP {}): no se puede comprobar que sea el navegador",
                            port, version->status));
  }
  return {};
}

std::vector<std::string> defaultProfileDirs(std::string_view home, std::string_view configHome) {
  std::vector<std::string> dirs;
#ifdef __APPLE__
  (void)configHome;
  if (home.empty()) return dirs;
  const std::string base = std::string(home) + "/Library/Application Support/";
  for (const char* name : {"Google/Chrome", "Google/Chrome Beta", "Google/Chrome Dev", "Google/Chrome Canary", "Chromium"}) {
    dirs.push_back(base + name);
  }
#else
  std::string base;
  // A relative configHome counts as unset: "rel" with home "/h" gives "/h/.config/".
  if (!configHome.empty() && configHome.front() == '/') {
    base = std::string(configHome) + "/";
  } else if (!home.empty()) {
    base = std::string(home) + "/.config/";
  } else {
    return dirs;
  }
  // The order decides which browser findActiveBrowser picks when several run, as it returns the
  // first that answers.
  for (const char* name : {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "google-chrome-canary", "chromium"}) {
    dirs.push_back(base + name);
  }
#endif
  return dirs;
}

Result<std::string> activePortAddress(std::string_view text) {
  std::string_view rest = text;
  std::string_view portLine = firstLine(rest);
  std::string_view path = firstLine(rest);
  auto port = parseCount(portLine, 65535);
  if (!port || *port == 0) return fail(fmt::format("puerto ilegible: {}", portLine.substr(0, 40)));
  // The path is joined to the address as it stands, so a '?' or '#' would start a query or
  // fragment there.
  if (!path.starts_with("/devtools/browser/") || path.find_first_of(" ?#") != std::string_view::npos) {
    return fail("falta la ruta /devtools/browser/... en la segunda linea");
  }
  return fmt::format("ws://127.0.0.1:{}{}", *port, path);
}

Result<Endpoint> findActiveBrowser(const std::vector<std::string>& dirs, std::string_view target, Deadline deadline) {
  // Holds the reasons of files that exist but led to no browser; a directory without the file adds
  // nothing, so an empty list at the end means no file was found.
  std::vector<std::string> tried;
  for (const std::string& dir : dirs) {
    const std::string file = dir + "/DevToolsActivePort";
    auto text = readSmallFile(file);
    if (!text) {
      if (access(file.c_str(), F_OK) == 0) tried.push_back(text.error().message());
      continue;
    }
    auto address = activePortAddress(*text);
    if (!address) {
      tried.push_back(file + ": " + address.error().message());
      continue;
    }
    // An address or target refused here ends the search at once, whereas a failed check moves on
    // to the next directory.
    auto ep = parseEndpoint("", 0, *address, target);
    if (!ep) return fail(file + ": ", ep.error());
    // A file left behind by a browser that is gone names a closed port,
    // or one another program took since.
    auto peer = checkActiveBrowser(ep->ws->port, ep->ws->target, deadline);
    // The deadline is one for the whole search, so time spent on one peer is lost to the next
    // directories.
    if (!peer) {
      tried.push_back(fmt::format("{}: {}: {}", file, ep->name, peer.error().message()));
      continue;
    }
    return ep;
  }
  if (tried.empty()) {
    std::string where;
    for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + dir;
    return fail(fmt::format("ningun DevToolsActivePort en {}", where.empty() ? "(sin HOME)" : where));
  }
  std::string why;
  for (const std::string& t : tried) why += (why.empty() ? "" : "; ") + t;
  return fail("ningun navegador responde: " + why);
}

}  // namespace brovik
