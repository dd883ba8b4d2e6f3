#include "functions/support/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brovik {
namespace {

// The socket inodes of the listeners on port in one of /proc/net/tcp and
// /proc/net/tcp6. A missing file (no IPv6) lists none.
Status listeners(const char* table, int64_t port, std::set<std::string>& inodes) {
  FILE* in = std::fopen(table, "re");
  if (!in) {
    if (errno == ENOENT) return {};
    return std::unexpected(errnoError(std::string("open ") + table, errno));
  }
  char* buf = nullptr;
  size_t cap = 0;
  bool header = true;
  while (::getline(&buf, &cap, in) > 0) {
    if (std::exchange(header, false)) continue;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream f(buf);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    // A line with fewer fields is skipped, since the inode is read last.
    if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    if (state != "0A") continue;  // TCP_LISTEN
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is in hex after the colon: a local address ending in ":1F90" is port 8080.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    // Built in the form of the link targets under /proc/<pid>/fd, so that holdsOne can compare
    // whole strings.
    inodes.insert("socket:[" + inode + "]");
  }
  std::free(buf);
  std::fclose(in);
  return {};
}

// Takes out of `inodes` those of the sockets pid holds.
void dropHeld(pid_t pid, std::set<std::string>& inodes) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (inodes.empty()) break;
    if (e->d_name[0] == '.') continue;
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target);
    if (n > 0) inodes.erase(std::string(target, static_cast<size_t>(n)));
  }
  ::closedir(d);
}

}  // namespace

std::vector<pid_t> processTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Keeps only names that are entirely a positive number; "self" parses as 0 and is dropped.
      if (pid <= 0 || *end) continue;
      std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
      std::string stat;
      std::getline(in, stat);
      // "pid (comm) state ppid ...": comm may hold anything but ends at the last ')'.
      size_t close = stat.rfind(") ");
      // Also covers a process that ended before its stat was read, which leaves the line empty.
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      long ppid = 0;
      if (rest >> state >> ppid) children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  std::vector<pid_t> tree = {root};
  // Breadth first, by index because the loop body grows the vector and may move its storage.
  for (size_t i = 0; i < tree.size(); i++) {
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  }
  return tree;
}

Result<PortHolder> tcpPortHolder(int64_t port, pid_t pid) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto st = listeners(table, port, inodes); !st) return std::unexpected(st.error());
  }
  if (inodes.empty()) return PortHolder::None;
  // Every listener must be the tree's: a browser that cannot have the
  // port on one loopback address may listen on the other (IPv6 when
  // another holds it on IPv4), and a later command may reach either.
  for (pid_t p : processTree(pid)) {
    dropHeld(p, inodes);
    if (inodes.empty()) return PortHolder::Ours;
  }
  return PortHolder::Other;
}

}  // namespace brovik
