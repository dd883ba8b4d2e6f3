// Hands fuzz input to a reader as the bytes a peer sent, then the end of
// the stream.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace brovik::fuzz {

class Fed {
 public:
  Fed(const uint8_t* data, size_t size) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_) != 0) return;
    int big = 1 << 20;
    setsockopt(sv_[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv_[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(sv_[1], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;  // more than the socket holds: the rest is dropped
      done += static_cast<size_t>(n);
    }
    ::close(sv_[1]);
    sv_[1] = -1;
    ok_ = true;
  }
  ~Fed() {
    if (sv_[0] >= 0) ::close(sv_[0]);
    if (sv_[1] >= 0) ::close(sv_[1]);
  }
  bool ok() const { return ok_; }
  int fd() const { return sv_[0]; }

 private:
  int sv_[2] = {-1, -1};
  bool ok_ = false;
};

}  // namespace brovik::fuzz
