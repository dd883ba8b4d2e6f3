/*
 * Splits URLs into views of the caller's text, and builds on that the handling of query pairs,
 * addresses with secrets and Basic credentials. parseURL walks left to right through scheme,
 * authority, path, query and fragment, leaving its cursor at the delimiter where the next part
 * starts, and fails with a byte offset when a part does not fit. parseAddress adds a rule about
 * '@' on top of it. The redacting functions do not call the parser, so they also work on text it
 * rejects. The views are valid for as long as the text they point into.
 */
#include "functions/support/url.h"

#include <fmt/format.h>

#include "functions/support/crypto.h"
#include "functions/support/escape.h"

namespace brovik {
namespace {

constexpr size_t npos = std::string_view::npos;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != npos; }

// The offset of the first byte of s[b, e) that is neither unreserved, a
// sub-delimiter, one of `extra` nor part of a well-formed %XX; npos when
// there is none.
size_t firstBad(std::string_view s, size_t b, size_t e, std::string_view extra) {
  for (size_t i = b; i < e; i++) {
    char c = s[i];
    if (c == '%') {
      // A broken escape is reported at the byte where a hex digit was due, not at the '%'. That
      // can be e itself when the range ends early: for the whole text "/%a" the result is 3.
      if (i + 1 >= e || !isHex(s[i + 1])) return i + 1;
      if (i + 2 >= e || !isHex(s[i + 2])) return i + 2;
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == npos) return i;
  }
  return npos;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool isIPv4(std::string_view a) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t j = i;
    while (j < a.size() && isDigit(a[j])) j++;
    size_t len = j - i;
    // At most three digits get past this check, so v below cannot exceed 999 or overflow. Empty
    // parts, as in "1..2.3", and leading zeros are refused here too, while a lone 0 is accepted.
    if (len == 0 || len > 3 || (len > 1 && a[i] == '0')) return false;
    int v = 0;
    for (size_t k = i; k < j; k++) v = v * 10 + (a[k] - '0');
    if (v > 255) return false;
    parts++;
    if (j == a.size()) return parts == 4;
    if (a[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
}

// Colon-separated groups of 1 to 4 hex digits, the last of which may be an
// IPv4 address (two groups' worth) when `v4Tail`. Counts the groups.
bool hexGroups(std::string_view part, bool v4Tail, int& count) {
  count = 0;
  if (part.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t colon = part.find(':', start);
    std::string_view g = part.substr(start, colon == npos ? npos : colon - start);
    // Dots are looked for only in the last group, the one no colon follows. An IPv4 part placed
    // earlier falls through to the length and hex checks and is refused there.
    if (colon == npos && v4Tail && g.find('.') != npos) {
      if (!isIPv4(g)) return false;
      count += 2;
      return true;
    }
    if (g.empty() || g.size() > 4) return false;
    for (char c : g) {
      if (!isHex(c)) return false;
    }
    count++;
    if (colon == npos) return true;
    start = colon + 1;
  }
}

bool isIPv6(std::string_view a) {
  size_t dc = a.find("::");
  int n = 0;
  if (dc == npos) return hexGroups(a, true, n) && n == 8;
  // Searching from dc + 1 rather than dc + 2 also catches ":::", whose second pair overlaps the
  // first.
  if (a.find("::", dc + 1) != npos) return false;
  int right = 0;
  return hexGroups(a.substr(0, dc), false, n) && hexGroups(a.substr(dc + 2), true, right) && n + right <= 7;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIPvFuture(std::string_view a) {
  size_t i = 1;
  while (i < a.size() && isHex(a[i])) i++;
  if (i == 1 || i >= a.size() || a[i] != '.' || i + 1 == a.size()) return false;
  for (i++; i < a.size(); i++) {
    if (!isUnreserved(a[i]) && !isSubDelim(a[i]) && a[i] != ':') return false;
  }
  return true;
}

}  // namespace

Result<URL> parseURL(std::string_view s) {
  auto bad = [](size_t at) { return fail(fmt::format("invalid URL at byte {}", at)); };
  URL u;
  const size_t n = s.size();
  size_t i = 0;

  bool hasScheme = false;
  if (n > 0 && isAlpha(s[0])) {
    size_t j = 1;
    while (j < n && (isAlpha(s[j]) || isDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) j++;
    // Without a colon after the run, these letters are the start of a relative path, and i stays 0
    // so that the path includes them.
    if (j < n && s[j] == ':') {
      u.scheme = s.substr(0, j);
      hasScheme = true;
      i = j + 1;
    }
  }

  if (s.substr(i, 2) == "//") {
    u.hasAuthority = true;
    size_t a = i + 2;
    size_t e = s.find_first_of("/?#", a);
    if (e == npos) e = n;
    // npos is the largest size_t, so this is false both when there is no '@' and when it lies past
    // the authority. The first '@' ends the user information; a second one is then refused as a
    // host byte.
    if (size_t at = s.find('@', a); at < e) {
      if (size_t b = firstBad(s, a, at, ":"); b != npos) return bad(b);
      u.userinfo = s.substr(a, at - a);
      u.hasUserinfo = true;
      a = at + 1;
    }
    size_t p;
    if (a < e && s[a] == '[') {
      size_t close = s.find(']', a + 1);
      if (close >= e) return bad(e);
      std::string_view lit = s.substr(a + 1, close - a - 1);
      bool future = !lit.empty() && (lit[0] == 'v' || lit[0] == 'V');
      if (!(future ? isIPvFuture(lit) : isIPv6(lit))) {
        if (!future) {
          // A byte that cannot occur in an IPv6 address is reported at its own offset. When the
          // bytes are all possible but their arrangement is wrong, the offset is that of the ']'.
          for (size_t k = a + 1; k < close; k++) {
            if (!isHex(s[k]) && s[k] != ':' && s[k] != '.') return bad(k);
          }
        }
        return bad(close);
      }
      u.host = lit;
      u.hostIsIPLiteral = true;
      p = close + 1;
      if (p < e && s[p] != ':') return bad(p);
    } else {
      p = s.find(':', a);
      if (p > e) p = e;
      if (size_t b = firstBad(s, a, p, ""); b != npos) return bad(b);
      u.host = s.substr(a, p - a);
    }
    if (p < e) {
      // No digits at all is accepted, giving an empty port with hasPort set. The range of the
      // number is not looked at here.
      for (size_t k = p + 1; k < e; k++) {
        if (!isDigit(s[k])) return bad(k);
      }
      u.port = s.substr(p + 1, e - p - 1);
      u.hasPort = true;
    }
    i = e;
  }

  size_t pe = s.find_first_of("?#", i);
  if (pe == npos) pe = n;
  if (size_t b = firstBad(s, i, pe, ":@/"); b != npos) return bad(b);
  if (!hasScheme && !u.hasAuthority) {
    // A relative path's first segment cannot hold a colon: it would read
    // as a scheme.
    size_t colon = s.find(':', i);
    // With no '/' the second find gives npos, so a colon before pe is enough to fail. "1a:b" fails
    // at byte 2, while "a/b:c" passes because the slash at 1 comes before the colon at 3.
    if (colon < pe && colon < s.find('/', i)) return bad(colon);
  }
  u.path = s.substr(i, pe - i);
  i = pe;

  if (i < n && s[i] == '?') {
    size_t qe = s.find('#', i + 1);
    if (qe == npos) qe = n;
    if (size_t b = firstBad(s, i + 1, qe, ":@/?"); b != npos) return bad(b);
    u.query = s.substr(i + 1, qe - i - 1);
    u.hasQuery = true;
    i = qe;
  }
  if (i < n && s[i] == '#') {
    if (size_t b = firstBad(s, i + 1, n, ":@/?"); b != npos) return bad(b);
    u.fragment = s.substr(i + 1);
    u.hasFragment = true;
  }
  return u;
}

std::string_view urlQuery(std::string_view url) {
  size_t end = url.find('#');
  if (end != npos) url = url.substr(0, end);
  size_t q = url.find('?');
  return q == npos ? std::string_view() : url.substr(q + 1);
}

std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // query moves on before the empty check, so skipping an empty piece still makes progress.
    query = amp == npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == npos) {
      pairs.emplace_back(queryUnescape(piece), "");
    } else {
      pairs.emplace_back(queryUnescape(piece.substr(0, eq)), queryUnescape(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

Result<URL> parseAddress(std::string_view text) {
  auto u = parseURL(text);
  if (!u) return u;
  for (std::string_view part : {u->path, u->query, u->fragment}) {
    if (part.find('@') != npos) return fail("@ fuera de la informacion de usuario (escribala %40)");
  }
  return u;
}

namespace {

// The length of "scheme://" at the start of text, 0 when it does not start
// so.
size_t schemePrefix(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  size_t j = 1;
  while (j < text.size() && (isAlpha(text[j]) || isDigit(text[j]) || text[j] == '+' || text[j] == '-' || text[j] == '.')) {
    j++;
  }
  return text.substr(j, 3) == "://" ? j + 3 : 0;
}

}  // namespace

std::string redactAddress(std::string_view text) {
  const size_t scheme = schemePrefix(text);
  std::string out(text.substr(0, scheme));
  std::string_view rest = text.substr(scheme);
  const size_t at = rest.rfind('@');
  const size_t secret = rest.find_first_of("?#");
  if (at != npos) {
    // When there is no '?' or '#', secret is npos and never less than at, so the text after the
    // '@' is kept.
    if (secret < at) return out;
    rest.remove_prefix(at + 1);
  }
  out += rest.substr(0, rest.find_first_of("?#"));
  return out;
}

std::string addressSchemeAndHost(std::string_view text) {
  const size_t scheme = schemePrefix(text);
  if (scheme == 0) return {};
  std::string shown = redactAddress(text);
  // redactAddress copies the scheme prefix unchanged, so the offset found in text also fits its
  // result.
  std::string_view host = std::string_view(shown).substr(scheme);
  host = host.substr(0, host.find('/'));
  // A port goes too; an IPv6 literal keeps its brackets and colons.
  if (size_t colon = host.rfind(':'); colon != npos && host.find(']', colon) == npos) host = host.substr(0, colon);
  return shown.substr(0, scheme) + std::string(host);
}

std::string basicAuthorization(std::string_view userinfo) {
  std::string cred = percentUnescape(userinfo);
  // The separator is looked for before decoding, so an escaped colon does not count as one:
  // "a%3Ab" becomes "a:b:".
  if (userinfo.find(':') == npos) cred += ':';
  return "Basic " + base64Encode(std::span(reinterpret_cast<const uint8_t*>(cred.data()), cred.size()));
}

}  // namespace brovik
