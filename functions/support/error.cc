#include "functions/support/error.h"

#include <cctype>
#include <cstring>

namespace brovik {

Error Error::wrap(std::string prefix, Error cause) {
  Error e;
  e.msg_ = std::move(prefix);
  e.msg_ += cause.msg_;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error errnoError(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::move(text));
}

Error errnoError(std::string_view op, int err) {
  std::string msg(op);
  msg += ": ";
  msg += errnoError(err).message();
  return Error(std::move(msg));
}

}  // namespace brovik
