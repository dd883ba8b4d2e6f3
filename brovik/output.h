// A buffered output stream on a file descriptor that remembers its first
// write error, so that a result cut short by a full disk is never reported
// as a success.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

class Output {
 public:
  explicit Output(int fd) : fd_(fd), memory_(false) {}
  // A stream kept in memory: what is written stays until take().
  Output() = default;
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

  // What a stream kept in memory holds, emptying it.
  std::string take() {
    std::string text;
    text.swap(buf_);
    return text;
  }

 private:
  void writeOut(std::string_view data);

  int fd_ = -1;
  bool memory_ = true;
  std::string buf_;
  int err_ = 0;
  bool closed_ = false;
};

}  // namespace brovik
