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

// Addresses given on the command line (a WebSocket address, a grid's)
// may hold secrets: a password in the user information before an '@', a
// token in the query or fragment. A password may hold '/', '?' or '#'
// (generated ones do), so where the user information ends cannot be told
// from those characters.

// Parses such an address: parseURL, and an '@' nowhere but between the
// user information and the host (elsewhere the text before it could be a
// password holding '/', '?' or '#'; an '@' of a path or query is written
// %40). Errors quote nothing of the text: "invalid URL at byte N" or
// "@ fuera de la informacion de usuario (escribala %40)".
Result<URL> parseAddress(std::string_view text);

// The address as messages may show it, whether or not it parses: the
// scheme when it is written as "scheme://", then the text after the last
// '@' up to a '?' or '#'. Only the scheme when a '?' or '#' comes before
// that '@' (it may belong to a password, or the '@' to a token).
std::string redactAddress(std::string_view text);

// Only the scheme and host of redactAddress ("ws://h" for
// "ws://u:p@h:1/x?t"); empty when the text is not written as
// "scheme://...". How an address that is not valid is named.
std::string addressSchemeAndHost(std::string_view text);

// The HTTP Basic credentials of a URL's user information, as the value of
// an Authorization header: "Basic " and the Base64 of user and password,
// each percent-decoded, joined by ':' (added when there is no password).
std::string basicAuthorization(std::string_view userinfo);

}  // namespace brovik
