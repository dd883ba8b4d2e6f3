// A URL (RFC 3986 URI reference) split into its parts, as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "functions/support/error.h"

namespace brovik {

// The parts of a URI reference. Every view points into the parsed text;
// nothing is decoded or normalised. A part that is absent is empty with
// its has- flag false ("h:" has an empty port that is present).
struct URL {
  std::string_view scheme;
  bool hasAuthority = false;
  std::string_view userinfo;
  bool hasUserinfo = false;
  // The host without the brackets of an IP literal.
  std::string_view host;
  // True for a host written in brackets (an IPv6 address or IPvFuture).
  bool hostIsIPLiteral = false;
  std::string_view port;
  bool hasPort = false;
  std::string_view path;
  std::string_view query;
  bool hasQuery = false;
  std::string_view fragment;
  bool hasFragment = false;
};

// Parses text as an RFC 3986 URI reference (an absolute URI or a relative
// reference). Fails with "invalid URL at byte N", N the offset of the
// first byte that does not fit the grammar (the text's length when it
// ends too early).
Result<URL> parseURL(std::string_view text);

// The query of a URL as a browser reports it: the text after the first ?
// up to a #, empty when there is no ?. Unlike parseURL it takes any byte
// (a browser leaves some characters outside RFC 3986 unescaped).
std::string_view urlQuery(std::string_view url);

// A query's name/value pairs in order, each decoded with queryUnescape:
// the pieces between & separators, split at their first =. A piece
// without = is a name with an empty value; empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query);

}  // namespace brovik
