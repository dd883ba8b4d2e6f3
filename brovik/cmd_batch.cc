// batch: many subcommands, one per line, over one connection.

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "brovik/cli.h"
#include "brovik/dispatch.h"
#include "functions/support/json_writer.h"
#include "functions/support/quote.h"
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

// The result of one line, for --results jsonl: one compact JSON object
// and a line break.
std::string resultLine(size_t number, std::string_view line, int status, const std::string& out,
                       const std::string& err, std::chrono::steady_clock::duration took) {
  JsonWriter w;
  w.beginObject();
  w.key("line");
  w.integer(static_cast<int64_t>(number));
  w.key("input");
  w.string(line);
  w.key("status");
  w.integer(status);
  w.key("stdout");
  w.string(out);
  w.key("stderr");
  w.string(err);
  w.key("ms");
  w.integer(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  w.endObject();
  return w.take() + "\n";
}

}  // namespace

int cmdBatch(Ctx& ctx, Args args) {
  FlagSet fs("batch");
  auto conn = ctx.addConnFlags(fs);
  auto* keepGoing = fs.Bool("keep-going", false, "seguir tras una linea que falla");
  auto* file = fs.String("file", "", "archivo de lineas (vacio = stdin)");
  ctx.addDialogFlag(fs);
  auto* results = fs.String("results", "", "jsonl: un objeto JSON por linea con su estado, salida y mensajes");
  if (int st = ctx.parse(fs, args); st >= 0) return st;
  if (!results->empty() && *results != "jsonl") {
    return ctx.usageError("batch: --results debe ser jsonl (no {})", quote(*results));
  }
  const bool jsonl = !results->empty();

  std::unique_ptr<FILE, FileCloser> in(stdin);
  if (!file->empty()) {
    in.reset(std::fopen(file->c_str(), "re"));
    if (!in) return ctx.fail("batch: {}", errnoError(fmt::format("open {}", *file), errno).message());
  }
  Link* link = ctx.sessionLink(conn);

  int result = 0;
  bool first = true;
  size_t number = 0;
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
    number++;
    std::string_view line(buf, static_cast<size_t>(n));
    // A byte order mark some editors put before the first line.
    if (first && line.starts_with("\xef\xbb\xbf")) line.remove_prefix(3);
    first = false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;

    // With --results jsonl the line writes into memory, and its result
    // goes out as one object once it ended.
    Output capturedOut, capturedErr;
    Output& out = jsonl ? capturedOut : ctx.output();
    Output& err = jsonl ? capturedErr : ctx.errors();
    const auto started = std::chrono::steady_clock::now();
    int status;
    auto words = splitShellWords(line);
    if (!words) {
      Ctx lineCtx(out, err, link);
      status = lineCtx.usageError("batch: {}", words.error().message());
    } else {
      status = runCommand(out, err, link, *words);
    }
    if (jsonl) {
      ctx.output().write(resultLine(number, line, status, capturedOut.take(), capturedErr.take(),
                                    std::chrono::steady_clock::now() - started));
      ctx.output().flush();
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
