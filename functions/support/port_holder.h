// Who holds the listening TCP sockets of a port on this machine (this
// network namespace), and which processes run below another, as /proc
// tells it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

enum class PortHolder {
  None,   // nothing listens on the port
  Ours,   // every listener is held by the given process or ones below it
  Other,  // some listener belongs to another process
};

// Looks for listening TCP sockets (IPv4 and IPv6) on `port` and for their
// holders among `pid` and its descendants. Fails when /proc cannot be read.
Result<PortHolder> tcpPortHolder(int64_t port, pid_t pid);

// pid and every process below it, parents before their children.
std::vector<pid_t> processTree(pid_t pid);

}  // namespace brovik
