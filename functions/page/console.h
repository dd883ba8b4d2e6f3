// What the page logs: console messages, uncaught exceptions, and the
// browser's own entries (failed requests, violations, interventions),
// recorded from the moment recording starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct ConsoleEntry {
  // verbose, info, warning or error.
  std::string level;
  // "console" for the page's console calls, "exception" for uncaught
  // exceptions, else the browser's word for where the entry comes from
  // (network, violation, intervention, security, deprecation, ...).
  std::string source;
  std::string text;
  std::string url;
  int64_t line = 0;  // 1-based; 0 when not known
  // For an exception, its first stack line ("at f (url:line:col)").
  std::string stack;
  double timestamp = 0;  // milliseconds since 1970
};

// Ranks verbose < info < warning < error; -1 for any other word.
int consoleLevelRank(std::string_view level);

// The text of a console call: the format directives of a first text
// argument (%s %d %i %f %o %O %c %%) filled from the arguments after it,
// then every argument left, separated by spaces. Each argument as the
// browser describes it: texts as they are, objects by their preview
// ({a: 1, b: "x"}, [1, 2]) when there is one, else their description.
std::string consoleCallText(std::span<const JsonValue> args);

// Records on one session until it is destroyed.
class ConsoleLog {
 public:
  // Turns on the Runtime and Log domains and the browser's reports of
  // violations (long tasks, slow handlers, discouraged APIs). What the
  // browser hands over again from before the start is left out.
  static Result<std::unique_ptr<ConsoleLog>> start(CDPConn* c);
  ~ConsoleLog();
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  // How many entries were recorded so far (a mark for since()).
  size_t count() const;
  // The entries after the first `from`, in the order they came.
  std::vector<ConsoleEntry> since(size_t from) const;
  // Entries not kept because the log was full.
  size_t dropped() const;
  // How many entries of that level or graver were recorded so far, those
  // not kept included (a mark to count from, as count() is for since()).
  size_t atLeast(std::string_view level) const;

  // At most this many entries are kept; later ones are counted only.
  static constexpr size_t kMaxEntries = 10000;

  struct State;

 private:
  ConsoleLog() = default;
  std::shared_ptr<State> state_;
  std::vector<std::function<void()>> cancel_;
};

// The entries as text, one line each: level, source, URL:line and text
// separated by tabs, line breaks inside the text written as \n.
std::string consoleText(std::span<const ConsoleEntry> entries);

// The entries as a JSON array (indented), one object per entry.
std::string consoleJson(std::span<const ConsoleEntry> entries);

}  // namespace brovik
