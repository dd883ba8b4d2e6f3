// Error values passed up through every layer.
//
// An Error carries its full message and, when it wraps a lower error, that
// error as its cause. Each layer wraps once, putting a short prefix before
// the inner text: wrap("cdp connect: ", inner) reads "cdp connect: <inner>".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace brovik {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : msg_(std::move(message)) {}

  // A new error whose message is prefix followed by the cause's message.
  static Error wrap(std::string prefix, Error cause);

  const std::string& message() const { return msg_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string msg_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string prefix, Error cause) {
  return std::unexpected(Error::wrap(std::move(prefix), std::move(cause)));
}

// The error of a failed system call: the errno text in lower case, as
// "connection refused" or "no such file or directory".
Error errnoError(int err);
// The same with an operation in front: "open /x: no such file or directory".
Error errnoError(std::string_view op, int err);

}  // namespace brovik
