// batch: many subcommands, one per line, over one connection.

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "brovik/cli.h"
#include "brovik/dispatch.h"
#include "functions/support/shell_words.h"

namespace brovik {
namespace {

// Whether the next line can be read without waiting: it is buffered
// already, or the input has bytes (or its end) ready. Only a wait for the
// writer of the lines needs the page watched meanwhile.
bool lineReady(FILE* f) {
  if (f->_IO_read_ptr < f->_IO_read_end) return true;
  pollfd p{::fileno(f), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f && f != stdin) std::fclose(f);
  }
};

}  // namespace

int cmdBatch(Ctx& ctx, Args args) {
  FlagSet fs("batch");
  auto conn = ctx.addConnFlags(fs);
  auto* keepGoing = fs.Bool("keep-going", false, "seguir tras una linea que falla");
  auto* file = fs.String("file", "", "archivo de lineas (vacio = stdin)");
  ctx.addDialogFlag(fs);
  if (int st = ctx.parse(fs, args); st >= 0) return st;

  std::unique_ptr<FILE, FileCloser> in(stdin);
  if (!file->empty()) {
    in.reset(std::fopen(file->c_str(), "re"));
    if (!in) return ctx.fail("batch: {}", errnoError(fmt::format("open {}", *file), errno).message());
  }
  Link* link = ctx.sessionLink(conn);

  int result = 0;
  bool first = true;
  char* buf = nullptr;
  size_t cap = 0;
  for (;;) {
    errno = 0;
    const bool waits = !lineReady(in.get());
    if (waits) link->watch(true);
    ssize_t n = ::getline(&buf, &cap, in.get());
    if (waits) link->watch(false);
    if (n < 0) {
      if (errno != 0 && !std::feof(in.get())) result = ctx.fail("batch: leer lineas: {}", errnoError(errno).message());
      break;
    }
    std::string_view line(buf, static_cast<size_t>(n));
    // A byte order mark some editors put before the first line.
    if (first && line.starts_with("\xef\xbb\xbf")) line.remove_prefix(3);
    first = false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;

    int status;
    auto words = splitShellWords(line);
    if (!words) {
      status = ctx.usageError("batch: {}", words.error().message());
    } else {
      status = runCommand(ctx.output(), ctx.errors(), link, *words);
    }
    if (status != 0 && result == 0) result = status;
    // A browser lost or out of reach ends the batch: no later line could
    // work.
    if (status != 0 && link->lost()) {
      result = 1;
      break;
    }
    if (status != 0 && !*keepGoing) break;
    if (ctx.output().error() != 0) break;
  }
  std::free(buf);
  return result;
}

}  // namespace brovik
