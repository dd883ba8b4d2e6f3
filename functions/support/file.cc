#include "functions/support/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace brovik {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t leadingUps = 0;  // ".." elements kept at the start of a relative path
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (parts.size() > leadingUps) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        leadingUps++;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

namespace {

bool isDir(const std::string& path, bool follow) {
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string pathDir(std::string_view path) {
  size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

Status mkdirAll(const std::string& dir, unsigned perm) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(errnoError("mkdir " + dir, ENOTDIR));
  }
  // Make sure the parent exists first.
  size_t i = dir.size();
  while (i > 0 && dir[i - 1] == '/') i--;
  while (i > 0 && dir[i - 1] != '/') i--;
  if (i > 1) {
    size_t end = i;
    while (end > 1 && dir[end - 1] == '/') end--;
    if (auto st2 = mkdirAll(dir.substr(0, end), perm); !st2) return st2;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    int err = errno;
    // "a/." and the like, or a directory made meanwhile.
    if (isDir(dir, false)) return {};
    return std::unexpected(errnoError("mkdir " + dir, err));
  }
  return {};
}

Status writeWholeFile(const std::string& path, std::span<const char> data, unsigned perm) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errnoError("open " + path, errno));
  Status result;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(errnoError("write " + path, errno));
      break;
    }
    if (n == 0) {
      result = fail("short write");
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && result && errno != EINTR) result = std::unexpected(errnoError("close " + path, errno));
  return result;
}

}  // namespace brovik
