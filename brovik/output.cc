#include "brovik/output.h"

#include <unistd.h>

#include <cerrno>

namespace brovik {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

void Output::write(std::string_view text) {
  if (err_ != 0) return;
  if (memory_) {
    buf_.append(text);
    return;
  }
  if (buf_.size() + text.size() <= kBufferSize) {
    buf_.append(text);
    return;
  }
  flush();
  if (text.size() >= kBufferSize) {
    writeOut(text);
  } else {
    buf_.append(text);
  }
}

bool Output::flush() {
  if (memory_) return true;
  if (!buf_.empty() && err_ == 0) writeOut(buf_);
  buf_.clear();
  return err_ == 0;
}

void Output::writeOut(std::string_view data) {
  if (closed_ && !data.empty()) {
    err_ = EBADF;
    return;
  }
  while (!data.empty() && err_ == 0) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      return;
    }
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace brovik
