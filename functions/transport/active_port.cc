// Reading DevToolsActivePort files of the usual profile directories.

#include "functions/transport/active_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "functions/support/decimal.h"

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
      // close may change errno, so the value left by read is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(errnoError("read " + path, err));
    }
    // The size is tested before appending, so text can reach 65536 + 4096 bytes. Anything after
    // that is left unread without an error.
    if (n == 0 || text.size() > 65536) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Cuts the first line off rest and returns it without its line ending, so calling it again gives
// the next line. With no newline left, the line is all that remains and rest becomes empty; a
// further call then returns an empty line, which is how a one-line file reaches the check for a
// missing path.
std::string_view firstLine(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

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
  // A configHome that does not start with '/' is treated as if it were unset, and home is used
  // instead.
  if (!configHome.empty() && configHome.front() == '/') {
    base = std::string(configHome) + "/";
  } else if (!home.empty()) {
    base = std::string(home) + "/.config/";
  } else {
    return dirs;
  }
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
  // At most 40 bytes of the line are quoted, which keeps the message short whatever the file
  // holds.
  if (!port || *port == 0) return fail(fmt::format("puerto ilegible: {}", portLine.substr(0, 40)));
  // The path is pasted into a URL as it stands, so a '?' or '#' would start a query or fragment
  // there.
  if (!path.starts_with("/devtools/browser/") || path.find_first_of(" ?#") != std::string_view::npos) {
    return fail("falta la ruta /devtools/browser/... en la segunda linea");
  }
  return fmt::format("ws://127.0.0.1:{}{}", *port, path);
}

Result<Endpoint> findActiveBrowser(const std::vector<std::string>& dirs, std::string_view target, Deadline deadline) {
  std::vector<std::string> tried;
  for (const std::string& dir : dirs) {
    const std::string file = dir + "/DevToolsActivePort";
    auto text = readSmallFile(file);
    if (!text) {
      // A file that does not exist is skipped silently; one that exists but cannot be read is kept
      // for the final message.
      if (access(file.c_str(), F_OK) == 0) tried.push_back(text.error().message());
      continue;
    }
    auto address = activePortAddress(*text);
    if (!address) {
      tried.push_back(file + ": " + address.error().message());
      continue;
    }
    auto ep = parseEndpoint("", 0, *address, target);
    // Unlike the other failures, this one ends the search at once instead of moving on to the next
    // directory.
    if (!ep) return fail(file + ": ", ep.error());
    // A file left behind by a browser that is gone names a closed port.
    auto probe = dialTcp(ep->ws->host, ep->ws->port, deadline);
    if (!probe) {
      tried.push_back(fmt::format("{}: {}: {}", file, ep->name, probe.error().message()));
      continue;
    }
    return ep;
  }
  // Nothing was recorded, so none of the directories had a file to report on. The message then
  // lists the directories rather than the reasons.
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
