// What every subcommand handler shares: flag sets, the connection flags,
// the fatal-error routine and the end of the process.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "functions/support/flags.h"

namespace brovik {

class CDPConn;

using Args = std::span<const std::string>;

// Flushes standard output and error and ends the process with `status`.
// Threads still running (a session's reader) are not waited for.
[[noreturn]] void exitNow(int status);

// Writes "brovik: ", the message and a newline to standard error in one
// write and ends the process with status 1.
[[noreturn]] void dieMessage(std::string_view message);

template <class... A>
[[noreturn]] void dieF(fmt::format_string<A...> format, A&&... args) {
  dieMessage(fmt::format(format, std::forward<A>(args)...));
}

// Writes text to standard output. A failed write (a closed pipe) is not
// reported: the exit status stays what the subcommand decides.
void out(std::string_view text);

struct ConnFlags {
  std::string* host;
  int64_t* port;
};

// Defines --host (default "localhost") and --port (default 9222).
ConnFlags addConnFlags(FlagSet& fs);

// Parses args into fs; a malformed argument or a help request writes the
// parser's text to standard error and ends the process (status 2 or 0).
void parseFlags(FlagSet& fs, Args args);

// Connects to the browser's first page or dies with
// "connect <host>:<port>: <error>". The session lives until the process
// ends (the handler's SessionCloser shuts it down; nothing waits for its
// reader).
CDPConn* mustConnect(const std::string& host, int64_t port);

// Closes the session when the handler returns normally.
class SessionCloser {
 public:
  explicit SessionCloser(CDPConn* c) : c_(c) {}
  SessionCloser(const SessionCloser&) = delete;
  SessionCloser& operator=(const SessionCloser&) = delete;
  ~SessionCloser();

 private:
  CDPConn* c_;
};

// Subcommand handlers.
void cmdLaunch(Args args);
void cmdNavigate(Args args);
void cmdGetHTML(Args args);
void cmdScreenshot(Args args);
void cmdEvaluate(Args args);
void cmdClick(Args args);
void cmdType(Args args);
void cmdWaitLoad(Args args);
void cmdWaitElement(Args args);
void cmdSetCookie(Args args);
void cmdFindByText(Args args);
void cmdClickText(Args args);
void cmdHarRecord(Args args);
void cmdListTabs(Args args);
void cmdNewTab(Args args);
void cmdCloseTab(Args args);
void cmdActivateTab(Args args);

}  // namespace brovik
