// Fuzzes the URL parser: any input either fails with a byte offset inside
// it or splits into parts that put back together give the input again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "functions/support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = brovik::parseURL(text);
  if (!u) {
    std::string_view m = u.error().message();
    constexpr std::string_view prefix = "invalid URL at byte ";
    if (!m.starts_with(prefix)) __builtin_trap();
    if (std::stoul(std::string(m.substr(prefix.size()))) > size) __builtin_trap();
    return 0;
  }
  std::string back(u->scheme);
  if (!u->scheme.empty()) back += ":";
  if (u->hasAuthority) {
    back += "//";
    if (u->hasUserinfo) back += std::string(u->userinfo) + "@";
    back += u->hostIsIPLiteral ? "[" + std::string(u->host) + "]" : std::string(u->host);
    if (u->hasPort) back += ":" + std::string(u->port);
  }
  back += u->path;
  if (u->hasQuery) back += "?" + std::string(u->query);
  if (u->hasFragment) back += "#" + std::string(u->fragment);
  if (back != text) __builtin_trap();
  return 0;
}
