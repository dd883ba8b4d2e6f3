// Whole-file writes and directory creation, with errors that read like
// "open <path>: <reason>" and "mkdir <path>: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "functions/support/error.h"

namespace brovik {

// Where a replaced file's permission bits come from.
enum class FilePerm {
  keepExisting,  // an existing target's bits (the default)
  exactly,       // `perm` (before the umask) in any case: a file of secrets
};

// A file that appears whole or not at all. The bytes go to a temporary
// file beside the target (same directory, so the final rename stays on
// one file system); commit() flushes it to the disk and renames it over
// the target. Until then the target keeps its old content, and a
// temporary file that was not committed is removed by the destructor: a
// full disk or a failed write never leaves a cut-off file.
//
// An existing regular target gives the new file its permission bits (and,
// where allowed, its owner) unless FilePerm::exactly says otherwise; a
// new one gets perm before the umask. A target that exists but is not a
// regular file (a FIFO, a device) cannot be replaced and is written in
// place, as a plain open would.
//
// A symbolic link at the final name is never followed: the new file
// replaces the link itself, and the file it pointed to stays as it was
// (the link may be someone else's, put in a shared directory so that a
// file of theirs gets overwritten or ours lands where they can read it).
// The one exception is a link to one of this process's own descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), a stream the caller handed
// over, which is written in place.
//
// Errors name the target: "open <path>: <reason>", "write <path>:
// <reason>", "sync <path>: <reason>", "close <path>: <reason>",
// "rename <path>: <reason>".
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::string& path, unsigned perm, FilePerm how = FilePerm::keepExisting);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  ~AtomicFile();

  Status append(std::span<const char> data);
  // Puts the file in place; after a failure (here or in append) the
  // target is untouched and nothing else is left.
  Status commit();

  // The temporary file's path (empty when written in place).
  const std::string& tempPath() const { return temp_; }

 private:
  AtomicFile() = default;
  void discard();

  int fd_ = -1;
  std::string path_;  // the target as given: what the rename replaces
  std::string temp_;
  std::optional<Error> err_;  // a failed append: commit must not follow
  int slot_ = -1;             // the temporary file's place in the list removeTempFiles reads
};

// Removes every temporary file of an AtomicFile that is neither committed
// nor discarded yet. Safe in a signal handler: a process ended by a signal
// (SIGINT, SIGTERM) calls it so that no temporary file stays behind.
void removeTempFiles();

// Writes data to path whole through an AtomicFile.
Status writeWholeFile(const std::string& path, std::span<const char> data, unsigned perm,
                      FilePerm how = FilePerm::keepExisting);

// The whole content of the file at path, when it holds at most maxBytes.
// A larger file is refused before anything of it is read, and a stream
// (a pipe, a device, a file still growing) as soon as it passes the limit,
// so that memory stays bounded. Errors read "open <path>: <reason>",
// "read <path>: <reason>" and "<path>: pasa del limite de <maxBytes>
// bytes".
Result<std::string> readWholeFile(const std::string& path, size_t maxBytes = SIZE_MAX);

// Creates dir and every missing parent with permission bits perm. An
// existing directory is fine; errors read "mkdir <path>: <reason>".
Status mkdirAll(const std::string& dir, unsigned perm);

// The directory part of a path, cleaned: "a/b/c" for "a/b/c/shot.png",
// "." for a bare name, "/" for "/shot.png".
std::string pathDir(std::string_view path);

// Lexical cleaning of a slash-separated path: no repeated slashes, no "."
// elements, ".." resolved against the element before it where there is
// one, no trailing slash except for the root; "" becomes ".".
std::string cleanPath(std::string_view p);

}  // namespace brovik
