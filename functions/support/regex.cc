#include "functions/support/regex.h"

#include <re2/re2.h>

namespace brovik {

Result<Regex> Regex::compile(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kRegexMemory);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return fail(re->error());
  Regex r;
  r.re_ = std::move(re);
  return r;
}

bool Regex::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace brovik
