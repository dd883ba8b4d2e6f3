#include "functions/support/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace brovik {
namespace {

// Owns a new directory and removes it with everything inside when the test ends, also when an
// ASSERT returns early.
class Dir {
 public:
  Dir() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brovik-file-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~Dir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& path() const { return path_; }
  // Names in the directory, "." and ".." left out.
  std::set<std::string> names() const {
    // Hidden names are kept, because the temporary files start with a dot and must be seen here.
    std::set<std::string> out;
    DIR* d = ::opendir(path_.c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.insert(n);
    }
    ::closedir(d);
    return out;
  }

 private:
  std::string path_;
};

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// Permission bits with setuid, setgid and sticky; 0 also stands for a path that cannot be read by
// stat.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::span<const char> bytes(const std::string& s) { return std::span<const char>(s.data(), s.size()); }

TEST(WriteWholeFile, NewAndReplacedFiles) {
  Dir dir;
  // The umask belongs to the whole process, so it is fixed for the mode checks and put back
  // afterwards. With 022, a requested 0666 becomes 0644.
  mode_t old = ::umask(022);
  ASSERT_TRUE(writeWholeFile(dir.file("new"), bytes("hello"), 0666));
  EXPECT_EQ(readFile(dir.file("new")), "hello");
  EXPECT_EQ(modeOf(dir.file("new")), 0644u);

  // A longer file is replaced whole and keeps its own mode, even one the
  // umask would cut.
  writeFile(dir.file("old"), std::string(1000, 'x'), 0666);
  ASSERT_TRUE(writeWholeFile(dir.file("old"), bytes("short"), 0600));
  EXPECT_EQ(readFile(dir.file("old")), "short");
  // The 0600 passed in is ignored for an existing target. Opening the temporary file under umask
  // 022 gives 0644, and only the later fchmod brings back 0666.
  EXPECT_EQ(modeOf(dir.file("old")), 0666u);
  // A file of secrets takes its own mode over the old one's.
  ASSERT_TRUE(writeWholeFile(dir.file("old"), bytes("secret"), 0600, FilePerm::exactly));
  EXPECT_EQ(readFile(dir.file("old")), "secret");
  EXPECT_EQ(modeOf(dir.file("old")), 0600u);
  ::umask(old);

  // Nothing but the targets is left behind.
  EXPECT_EQ(dir.names(), (std::set<std::string>{"new", "old"}));

  // Empty data gives an empty file.
  ASSERT_TRUE(writeWholeFile(dir.file("old"), bytes(""), 0644));
  EXPECT_EQ(readFile(dir.file("old")), "");
}

// A symbolic link at the final name is someone else's way to have a file
// of theirs overwritten or ours written where they read it: the new file
// replaces the link, whatever the link leads to, and that stays as it was.
TEST(WriteWholeFile, ReplacesASymbolicLinkAndLeavesWhatItNames) {
  Dir dir;
  ::mkdir(dir.file("other").c_str(), 0755);
  writeFile(dir.file("other/f"), "theirs", 0666);
  ASSERT_EQ(::symlink("other/f", dir.file("chain").c_str()), 0);
  struct Case {
    std::string link, to;
  } cases[] = {
      {"rel", "other/f"},                  // a file of someone else's
      {"abs", dir.file("other/f")},        // the same, named absolutely
      {"twice", "chain"},                  // through another link
      {"dangling", "other/new"},           // a file not there yet
      {"device", "/dev/null"},             // a file that is not regular
  };
  for (const auto& c : cases) {
    const std::string link = dir.file(c.link);
    ASSERT_EQ(::symlink(c.to.c_str(), link.c_str()), 0);
    // Neither the linked file's content nor its bits carry over.
    ASSERT_TRUE(writeWholeFile(link, bytes("secret " + c.link), 0600)) << c.link;
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.link;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.link;
    EXPECT_EQ(readFile(link), "secret " + c.link);
  }
  EXPECT_EQ(readFile(dir.file("other/f")), "theirs");
  EXPECT_EQ(modeOf(dir.file("other/f")), 0666u);
  struct stat st;
  EXPECT_NE(::lstat(dir.file("other/new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR((::stat("/dev/null", &st), st.st_mode)));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"other", "chain", "rel", "abs", "twice", "dangling", "device"}));

  // The same for a file written in pieces.
  ASSERT_EQ(::symlink("other/f", dir.file("pieces").c_str()), 0);
  auto f = AtomicFile::create(dir.file("pieces"), 0644);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->append(bytes("mine")));
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(readFile(dir.file("pieces")), "mine");
  EXPECT_EQ(readFile(dir.file("other/f")), "theirs");

  // A link to a directory is refused as the directory is.
  ::mkdir(dir.file("adir").c_str(), 0755);
  ASSERT_EQ(::symlink("adir", dir.file("todir").c_str()), 0);
  auto r = writeWholeFile(dir.file("todir"), bytes("x"), 0644);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open " + dir.file("todir") + ": is a directory");
  ASSERT_EQ(::lstat(dir.file("todir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The process's own descriptors (/dev/stdout, /dev/fd/N) are the stream
// the caller handed over: written where they lead, by whatever links.
TEST(WriteWholeFile, WritesThroughTheProcesssOwnDescriptors) {
  Dir dir;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  writeFile(dir.file("redirected"), "before", 0644);
  int file = ::open(dir.file("redirected").c_str(), O_WRONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::symlink(("/dev/fd/" + std::to_string(file)).c_str(), dir.file("tofd").c_str()), 0);
  for (const std::string& path : {"/dev/fd/" + std::to_string(p[1]), "/proc/self/fd/" + std::to_string(p[1])}) {
    ASSERT_TRUE(writeWholeFile(path, bytes("piped"), 0644)) << path;
    char buf[16] = {};
    EXPECT_EQ(::read(p[0], buf, sizeof buf), 5) << path;
    EXPECT_EQ(std::string(buf), "piped");
  }
  ASSERT_TRUE(writeWholeFile(dir.file("tofd"), bytes("into the file"), 0644));
  EXPECT_EQ(readFile(dir.file("redirected")), "into the file");
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("tofd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ::close(file);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(dir.names(), (std::set<std::string>{"redirected", "tofd"}));
}

TEST(WriteWholeFile, TargetsThatAreNotRegularFilesAreWrittenInPlace) {
  // /dev/null stays the device it is.
  ASSERT_TRUE(writeWholeFile("/dev/null", bytes("x"), 0644));
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // Each write to /dev/full fails with ENOSPC, which tests a failing append without filling a
  // disk. The device is opened in place, so no temporary file is involved.
  if (::access("/dev/full", W_OK) == 0) {
    auto r = writeWholeFile("/dev/full", bytes("x"), 0644);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "write /dev/full: no space left on device");
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST(WriteWholeFile, FailuresLeaveNothing) {
  Dir dir;
  ::mkdir(dir.file("adir").c_str(), 0755);
  // The cases fail at different steps of create: a directory or a trailing slash is refused after
  // the stat, the overlong name fails the stat with something other than ENOENT, and "missing/f"
  // gets as far as opening the temporary file. The message names the target in each case.
  struct Case {
    std::string path, err;
  } cases[] = {
      {dir.file("adir"), "open " + dir.file("adir") + ": is a directory"},
      {dir.file("adir/"), "open " + dir.file("adir/") + ": is a directory"},
      {dir.file("nodir/"), "open " + dir.file("nodir/") + ": is a directory"},
      {dir.file("missing/f"), "open " + dir.file("missing/f") + ": no such file or directory"},
      {dir.file(std::string(300, 'n')), "open " + dir.file(std::string(300, 'n')) + ": file name too long"},
  };
  for (const auto& c : cases) {
    auto r = writeWholeFile(c.path, bytes("data"), 0644);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.err);
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"adir"}));
  // A name near the limit still fits, its temporary name being cut.
  std::string longName(250, 'l');
  // The temporary name takes 200 of the 250 characters and adds two dots, 12 hex digits and
  // ".tmp": 218 in all. Uncut it would be 268, beyond the usual limit of 255.
  ASSERT_TRUE(writeWholeFile(dir.file(longName), bytes("ok"), 0644));
  EXPECT_EQ(readFile(dir.file(longName)), "ok");
}

TEST(ReadWholeFile, RefusesWhatPassesItsLimit) {
  Dir dir;
  writeFile(dir.file("small"), "twelve bytes", 0644);
  // A file the size of the limit is read; a larger one is refused before
  // anything is read (a sparse file of a terabyte costs nothing here).
  auto exact = readWholeFile(dir.file("small"), 12);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(*exact, "twelve bytes");
  ASSERT_EQ(::truncate(dir.file("small").c_str(), 0), 0);
  EXPECT_EQ(readWholeFile(dir.file("small"), 12).value_or("error"), "");
  writeFile(dir.file("huge"), "", 0644);
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), off_t(1) << 40), 0);
  struct Case {
    std::string path;
    size_t max;
    std::string err;
  } cases[] = {
      {dir.file("huge"), 64u << 20, dir.file("huge") + ": pasa del limite de 67108864 bytes"},
      // A stream with no end is cut at the limit.
      {"/dev/zero", 100000, "/dev/zero: pasa del limite de 100000 bytes"},
      {dir.file("missing"), 10, "open " + dir.file("missing") + ": no such file or directory"},
      {dir.path(), 10, "read " + dir.path() + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto r = readWholeFile(c.path, c.max);
    EXPECT_EQ(r ? "read " + std::to_string(r->size()) : r.error().message(), c.err) << c.path;
  }
}

TEST(AtomicFile, AppendsInPiecesAndAppearsOnlyOnCommit) {
  Dir dir;
  writeFile(dir.file("t"), "before", 0644);
  auto f = AtomicFile::create(dir.file("t"), 0644);
  ASSERT_TRUE(f) << f.error().message();
  std::string temp = f->tempPath();
  // Finding the prefix at position 0 proves that the temporary file is in the target's own
  // directory, which the rename needs.
  EXPECT_EQ(temp.rfind(dir.path() + "/.t.", 0), 0u) << temp;
  ASSERT_TRUE(f->append(bytes("one ")));
  ASSERT_TRUE(f->append(bytes("two")));
  // Both appends have succeeded, yet a reader of the target still gets the old bytes.
  EXPECT_EQ(readFile(dir.file("t")), "before");
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(readFile(dir.file("t")), "one two");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"t"}));
}

TEST(AtomicFile, DroppedBeforeCommitLeavesTheOldFile) {
  Dir dir;
  writeFile(dir.file("t"), "before", 0644);
  {
    auto f = AtomicFile::create(dir.file("t"), 0644);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->append(bytes("half")));
    // Moving it hands the temporary file over; only one removes it.
    AtomicFile g = std::move(*f);
    // Two names: the target and the one temporary file, which g now owns and removes at the end of
    // the block.
    EXPECT_EQ(dir.names().size(), 2u);
  }
  EXPECT_EQ(readFile(dir.file("t")), "before");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"t"}));
  // Nor does a new file appear when it is dropped.
  { auto f = AtomicFile::create(dir.file("u"), 0644); }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"t"}));
}

// Runs fn in a child process with a mount namespace of its own and a
// tmpfs of `size` bytes mounted on dir; the child's answer ("" for
// success) comes back through a pipe.
std::string inSmallTmpfs(const std::string& dir, size_t size, const std::function<std::string()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return "pipe";
  pid_t pid = ::fork();
  // The child leaves through _exit, so it runs neither the destructor of the parent's Dir nor the
  // test program's exit handlers.
  if (pid == 0) {
    ::close(p[0]);
    std::string answer;
    // Making the mounts private keeps the new tmpfs from spreading to the parent's namespace. Both
    // calls need privileges, and without them the answer is "skip".
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      answer = "skip";
    } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0) {
      answer = "skip";
    } else {
      answer = fn();
    }
    (void)!::write(p[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string answer;
  char buf[512];
  // Reads until end of file before waiting for the child: an answer larger than the pipe's buffer
  // would otherwise block the child while the parent waits for it. End of file comes only because
  // the parent has closed its own write end.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return answer;
}

TEST(WriteWholeFile, FullDiskKeepsTheOldFile) {
  Dir dir;
  // The lambda runs in the child, where a failed gtest assertion would not reach the parent, so it
  // returns a text that says what went wrong.
  std::string answer = inSmallTmpfs(dir.path(), 64 << 10, [&]() -> std::string {
    std::string target = dir.file("out");
    if (!writeWholeFile(target, bytes("old content"), 0644)) return "first write failed";
    // 256 KiB cannot fit into the 64 KiB file system, so the append has to fail partway.
    std::string big(256 << 10, 'b');
    auto r = writeWholeFile(target, bytes(big), 0644);
    if (r) return "a write larger than the disk succeeded";
    if (r.error().message() != "write " + target + ": no space left on device") return r.error().message();
    if (readFile(target) != "old content") return "old file changed: " + readFile(target).substr(0, 40);
    if (dir.names() != std::set<std::string>{"out"}) return "left behind: " + std::to_string(dir.names().size());
    // Room again once the old file is small enough: the space of the
    // failed attempt was given back.
    std::string fits(32 << 10, 'f');
    if (auto st = writeWholeFile(target, bytes(fits), 0644); !st) return "then: " + st.error().message();
    if (readFile(target) != fits) return "replaced content differs";
    return "";
  });
  if (answer == "skip") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace brovik
