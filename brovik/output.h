// A buffered output stream on a file descriptor that remembers its first
// write error, so that a result cut short by a full disk is never reported
// as a success.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  // An output kept in memory: what is written ends up appended to *sink
  // (a line of a batch whose results are gathered).
  explicit Output(std::string* sink) : fd_(-1), sink_(sink) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Buffers text; large texts and a full buffer are written at once.
  void write(std::string_view text);
  // Writes what is buffered. False once any write has failed.
  bool flush();

  // The errno of the first failed write, 0 when none failed.
  int error() const { return err_; }

  // The descriptor was closed when the program started (another file
  // stands in for it): every write fails with EBADF.
  void setClosed() { closed_ = true; }

 private:
  void writeOut(std::string_view data);

  int fd_;
  std::string* sink_ = nullptr;
  std::string buf_;
  int err_ = 0;
  bool closed_ = false;
};

}  // namespace brovik
