// mcp: the subcommands as the tools of an MCP server on standard input
// and output, over one session kept as batch keeps it.

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "brovik/cli.h"
#include "brovik/describe.h"
#include "brovik/dispatch.h"
#include "brovik/mcp_server.h"
#include "brovik/mcp_tools.h"
#include "functions/support/crypto.h"
#include "functions/support/file.h"

namespace brovik {
namespace {

// The files the screenshots are written to before they are sent: one at
// a time, in a directory of the server's own made on first use and
// removed at the end.
class ShotFiles {
 public:
  ShotFiles() = default;
  ShotFiles(const ShotFiles&) = delete;
  ShotFiles& operator=(const ShotFiles&) = delete;
  ~ShotFiles() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

  Result<std::string> path(std::string_view ext) {
    if (dir_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brovik-mcp-XXXXXX";
      if (!::mkdtemp(pattern.data())) return std::unexpected(errnoError(fmt::format("mkdir {}", pattern), errno));
      dir_ = pattern;
    }
    return fmt::format("{}/shot.{}", dir_, ext);
  }

 private:
  std::string dir_;
};

// Whether a file named by a call is the server's own standard output
// (/dev/stdout, /proc/self/fd/1, the file it was sent to): written there,
// it would break the protocol's stream of messages.
bool isProtocolOutput(const std::string& path) {
  struct stat named {}, out {};
  if (::stat(path.c_str(), &named) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) return false;
  return named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

std::string withoutNewline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs the call's command line over the session and tells what it gave:
// its output as text (an image from its file), its message when it
// failed, and a usage error as invalid arguments.
McpOutcome runTool(Link* link, const McpCommand& call, ShotFiles& shots) {
  McpOutcome outcome;
  std::vector<std::string> words = call.words;
  for (const auto& w : words) {
    if (w.starts_with("--out=") && isProtocolOutput(w.substr(6))) {
      outcome.invalidParams = "argumento out: es la salida de los mensajes del protocolo";
      return outcome;
    }
  }
  std::string shot;
  if (call.image) {
    auto path = shots.path(call.format == "jpeg" ? "jpg" : "png");
    if (!path) {
      outcome.isError = true;
      outcome.content.push_back({false, "brovik: screenshot: " + path.error().message(), {}});
      return outcome;
    }
    shot = *path;
    words.push_back("--out=" + shot);
  }
  Output out, err;
  int status = runCommand(out, err, link, words);
  std::string text = out.take();
  std::string errors = withoutNewline(err.take());
  if (status == 2) {
    // The first line: a flag the parser refused comes with the listing.
    std::string line = errors.substr(0, errors.find('\n'));
    if (line.starts_with("brovik: ")) line.erase(0, 8);
    outcome.invalidParams = argumentNames(line);
    return outcome;
  }
  if (status != 0) {
    outcome.isError = true;
    outcome.content.push_back({false, errors, {}});
    if (!text.empty()) outcome.content.push_back({false, text, {}});
    if (!shot.empty()) ::unlink(shot.c_str());
    return outcome;
  }
  if (!shot.empty()) {
    auto bytes = readWholeFile(shot);
    ::unlink(shot.c_str());
    if (!bytes) {
      outcome.isError = true;
      outcome.content.push_back({false, "brovik: screenshot: " + bytes.error().message(), {}});
      return outcome;
    }
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    outcome.content.push_back({true, base64Encode(data), call.format == "jpeg" ? "image/jpeg" : "image/png"});
  } else if (!text.empty()) {
    outcome.content.push_back({false, std::move(text), {}});
  }
  // What the command said besides (a dialog it answered).
  if (!errors.empty()) outcome.content.push_back({false, std::move(errors), {}});
  return outcome;
}

}  // namespace

int cmdMcp(Ctx& ctx, Args args) {
  FlagSet fs("mcp");
  auto conn = ctx.addConnFlags(fs);
  ctx.addDialogFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;

  Link* link = ctx.sessionLink(conn);
  ShotFiles shots;
  Output& out = ctx.output();
  std::string_view version = versionLine();
  version.remove_prefix(version.find(' ') + 1);
  // Shared with the reading thread, which may outlive this function (see
  // below).
  auto server = std::make_shared<McpServer>(
      [&out](std::string_view message) {
        out.write(message);
        out.write("\n");
        return out.flush();
      },
      [&](const McpCommand& call) {
        // Between calls the page is watched, as a batch watches it between
        // lines: a dialog that opens meanwhile is answered as it opens.
        link->watch(false);
        // A browser that went away is reached again by the next call.
        if (link->lost()) link = ctx.relink(conn);
        McpOutcome outcome = runTool(link, call, shots);
        link->watch(true);
        return outcome;
      },
      std::string(version));
  // The tool table is made once, before two threads can ask for it.
  (void)mcpToolsJson();

  auto readError = std::make_shared<std::atomic<int>>(0);
  std::thread reader([server, readError] {
    char* buf = nullptr;
    size_t cap = 0;
    for (;;) {
      errno = 0;
      ssize_t n = ::getline(&buf, &cap, stdin);
      if (n < 0) {
        if (errno != 0 && !std::feof(stdin)) *readError = errno;
        break;
      }
      std::string_view line(buf, static_cast<size_t>(n));
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      server->receive(line);
    }
    std::free(buf);
    server->endOfInput();
  });
  if (!server->serve()) {
    // Standard output is gone: nobody reads the answers. The reader may
    // be waiting for input that never comes, and the process ends
    // without it; the server writes nothing more.
    reader.detach();
    return 1;
  }
  reader.join();
  if (int e = *readError; e != 0) return ctx.fail("mcp: leer mensajes: {}", errnoError(e).message());
  return 0;
}

}  // namespace brovik
