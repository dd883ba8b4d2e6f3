// A page's session as a file: its cookies and the localStorage and
// sessionStorage of its origin, read from one browser and put back into
// another (or the same one later).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "functions/page/cookies.h"
#include "functions/transport/cdp_conn.h"
#include "functions/support/error.h"

namespace brovik {

struct StorageItem {
  std::string name;
  std::string value;
};

struct PageState {
  std::string origin;  // "http://host:port"
  std::string url;     // the page's address when read
  std::vector<CdpCookie> cookies;
  std::vector<StorageItem> local;
  std::vector<StorageItem> session;
};

// The cookies the page sees (its address and its frames') and the storage
// of its origin. A page without an origin of its own (about:blank, data:)
// has no session to read: that is an error.
Result<PageState> CdpReadState(CDPConn* c);

// The document: an indented JSON object with "origin", "url", "cookies"
// (as get-cookies writes them), "localStorage" and "sessionStorage"
// (arrays of {"name", "value"}), and a final newline.
std::string stateJson(const PageState& state);

// Reads a document as stateJson writes it; the members other than origin
// may be missing. The origin must be a web page's: http:// or https://, a
// host and maybe a port, nothing more (the file is data: a javascript:
// or file: address never reaches the page). Errors name what is wrong
// ("cookies[2]: ...").
Result<PageState> parseState(std::string_view text);

// The largest session file read: more than any browser lets an origin
// store (its localStorage and sessionStorage hold some megabytes each),
// written as JSON.
inline constexpr size_t kMaxStateFile = 64u << 20;

struct RestoredCounts {
  size_t cookies = 0;
  size_t local = 0;
  size_t session = 0;
};

// Sets the cookies, then the storage items into the state's origin. A
// page elsewhere is first taken to that origin on an empty document that
// is answered here, without asking the site (Fetch interception), so that
// no script of the site runs before its storage is back; the page stays
// there. Items already in the storage under other names stay. All or
// nothing: when a step fails (a storage full after some items), the
// items written get their old values back (or go) and so do the cookies,
// and the error says so when something could not be taken back.
Result<RestoredCounts> CdpRestoreState(CDPConn* c, const PageState& state);

}  // namespace brovik
