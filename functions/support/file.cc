#include "functions/support/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "functions/support/crypto.h"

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

namespace {

// How many names a new temporary file may try before giving up.
constexpr int kTempAttempts = 16;
// The target's name is cut to this length inside the temporary name, so
// that the longer name still fits the file system's limit.
constexpr size_t kTempBaseMax = 200;

std::string tempName(const std::string& target) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1, kTempBaseMax);
  uint8_t rnd[6] = {};
  (void)randomBytes(rnd);  // a clash is caught by O_EXCL and retried
  constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (uint8_t b : rnd) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 0xF];
  }
  return dir + "." + base + "." + suffix + ".tmp";
}

int closeFd(int fd) {
  int rc = ::close(fd);
  // After EINTR the descriptor is closed all the same on Linux.
  return rc != 0 && errno == EINTR ? 0 : rc;
}

// The temporary files in use, for removeTempFiles: a fixed table, since a
// signal handler may neither allocate nor lock. A slot is free (0), being
// filled or emptied (1), or holds a path (2). A program has a few files
// open at a time; one beyond the table's size is simply not listed.
constexpr int kTempSlots = 16;
struct TempSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TempSlot gTempSlots[kTempSlots];

int listTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; i++) {
    int expected = 0;
    if (!gTempSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gTempSlots[i].path, path.c_str(), path.size() + 1);
    gTempSlots[i].state.store(2);
    return i;
  }
  return -1;
}

void unlistTemp(int slot) {
  if (slot < 0) return;
  gTempSlots[slot].state.store(1);
  gTempSlots[slot].path[0] = '\0';
  gTempSlots[slot].state.store(0);
}

}  // namespace

void removeTempFiles() {
  for (TempSlot& slot : gTempSlots) {
    if (slot.state.load() == 2) (void)::unlink(slot.path);
  }
}

namespace {

// The most links a chain is followed through, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

// Whether path, a name in a directory of this process's open descriptors
// (/proc/self/fd, /dev/fd, /proc/thread-self/fd, by whatever links they
// are reached), names one of them.
bool ownDescriptorName(const std::string& path) {
  char* dir = ::realpath(pathDir(path).c_str(), nullptr);
  if (!dir) return false;
  const std::string real(dir);
  std::free(dir);
  const std::string self = "/proc/" + std::to_string(::getpid());
  if (real == self + "/fd") return true;
  const std::string task = self + "/task/";
  return real.starts_with(task) && real.ends_with("/fd") && real.find('/', task.size()) == real.size() - 3;
}

// Whether the symbolic link at path leads, through any further links, to
// one of this process's open descriptors (/dev/stdout, /dev/fd/3): a
// stream the caller handed over, written where it is.
bool linkToOwnDescriptor(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; hop++) {
    if (ownDescriptorName(path)) return true;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string next(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<size_t>(n) >= next.size()) return false;
    next.resize(static_cast<size_t>(n));
    path = next.front() == '/' ? next : pathDir(path) + "/" + next;
  }
  return false;
}

// Opens the target itself for writing; `follow` for a link to one of the
// process's descriptors, otherwise a link put there meanwhile is refused.
int openInPlace(const std::string& path, unsigned perm, bool follow) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), perm);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::string& path, unsigned perm, FilePerm how) {
  AtomicFile f;
  f.path_ = path;
  struct stat st;
  // The final name itself, not what a link there points to: a link is
  // replaced, never followed (another user may have put it there to have
  // a file of theirs overwritten, or one of ours exposed), unless it
  // leads to one of the process's own descriptors.
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    exists = true;
  } else if (errno != ENOENT) {
    // Only a missing file is created; any other reason not to reach the
    // target (a name too long, a path through a file) is the open's error.
    return std::unexpected(errnoError("open " + path, errno));
  }
  if (exists && S_ISLNK(st.st_mode)) {
    struct stat to;
    // A link to a directory is refused as the directory would be.
    if (::stat(path.c_str(), &to) == 0 && S_ISDIR(to.st_mode)) return std::unexpected(errnoError("open " + path, EISDIR));
    if (linkToOwnDescriptor(path)) {
      f.fd_ = openInPlace(path, perm, true);
      if (f.fd_ < 0) return std::unexpected(errnoError("open " + path, errno));
      return f;
    }
    // The link goes as a missing file would; nothing of the file it
    // names is read or kept.
    exists = false;
  }
  if ((exists && S_ISDIR(st.st_mode)) || (!path.empty() && path.back() == '/')) {
    return std::unexpected(errnoError("open " + path, EISDIR));
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // Nothing to replace: write in place.
    f.fd_ = openInPlace(path, perm, false);
    if (f.fd_ < 0) return std::unexpected(errnoError("open " + path, errno));
    return f;
  }
  const bool keep = exists && how == FilePerm::keepExisting;
  const unsigned mode = keep ? (st.st_mode & 07777) : perm;
  for (int attempt = 0; attempt < kTempAttempts && f.fd_ < 0; attempt++) {
    f.temp_ = tempName(f.path_);
    do {
      f.fd_ = ::open(f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (f.fd_ < 0 && errno == EINTR);
    if (f.fd_ < 0 && errno != EEXIST) break;
  }
  if (f.fd_ < 0) {
    int err = errno;
    f.temp_.clear();
    return std::unexpected(errnoError("open " + path, err));
  }
  f.slot_ = listTemp(f.temp_);
  if (keep) {
    // The umask applied to the new file; the old one's bits win. Taking
    // over its owner needs privileges a caller may lack: best effort.
    (void)::fchmod(f.fd_, mode);
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(f.fd_, st.st_uid, st.st_gid);
  }
  return f;
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      temp_(std::exchange(o.temp_, {})),
      err_(std::exchange(o.err_, std::nullopt)),
      slot_(std::exchange(o.slot_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    temp_ = std::exchange(o.temp_, {});
    err_ = std::exchange(o.err_, std::nullopt);
    slot_ = std::exchange(o.slot_, -1);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) {
    (void)closeFd(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    (void)::unlink(temp_.c_str());
    temp_.clear();
  }
  // Taken out of the list only once the file is gone (or renamed into
  // place): a signal in between finds nothing, or a name that no longer
  // exists.
  unlistTemp(std::exchange(slot_, -1));
}

Status AtomicFile::append(std::span<const char> data) {
  if (err_) return std::unexpected(*err_);
  if (fd_ < 0) return fail("write " + path_ + ": archivo cerrado");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err_ = n < 0 ? errnoError("write " + path_, errno) : Error("short write");
      return std::unexpected(*err_);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status AtomicFile::commit() {
  if (err_) {
    discard();
    return std::unexpected(*err_);
  }
  if (fd_ < 0) return fail("write " + path_ + ": archivo cerrado");
  Status result;
  // A disk that fills up may say so only when the data reaches it: sync
  // before the rename, so that a file put in place is a complete one
  // (also after a crash).
  if (!temp_.empty() && ::fsync(fd_) != 0) result = std::unexpected(errnoError("sync " + path_, errno));
  int rc = closeFd(fd_);
  fd_ = -1;
  if (result && rc != 0) result = std::unexpected(errnoError("close " + path_, errno));
  if (result && !temp_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) {
    result = std::unexpected(errnoError("rename " + path_, errno));
  }
  if (result) temp_.clear();
  discard();
  return result;
}

Result<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errnoError("open " + path, errno));
  struct Closer {
    int fd;
    ~Closer() { (void)closeFd(fd); }
  } closer{fd};
  auto tooBig = [&] { return fail(path + ": pasa del limite de " + std::to_string(maxBytes) + " bytes"); };
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(errnoError("read " + path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errnoError("read " + path, EISDIR));
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) return tooBig();
  std::string text;
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errnoError("read " + path, errno));
    if (n == 0) return text;
    if (static_cast<size_t>(n) > maxBytes - text.size()) return tooBig();
    text.append(buf, static_cast<size_t>(n));
  }
}

Status writeWholeFile(const std::string& path, std::span<const char> data, unsigned perm, FilePerm how) {
  auto f = AtomicFile::create(path, perm, how);
  if (!f) return std::unexpected(f.error());
  if (auto st = f->append(data); !st) return st;
  return f->commit();
}

}  // namespace brovik
