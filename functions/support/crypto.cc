/*
 * Hashes with SHA-1 and encodes Base64 through Nettle, decodes Base64 with its own table and fills
 * buffers from getrandom. The decoder works inside the caller's buffer: a fast loop takes groups
 * of four valid characters, and the first group it can't take goes to a slower path that either
 * finishes the padding or reports the offending offset. The string overload wraps the span one and
 * then cuts the string to the returned length. Failures come back as Error values in Result or
 * Status.
 */
#include "functions/support/crypto.h"

#include <cerrno>
#include <string>

#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <nettle/version.h>
#include <sys/random.h>

namespace brovik {

namespace {

constexpr uint8_t kInvalid = 0xFF;

// Built at compile time: the 6-bit value of each alphabet character, kInvalid for all other bytes,
// = included. Index it with unsigned char, since a negative char would fall outside the table.
constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

std::unexpected<Error> illegalAt(size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::array<uint8_t, 20> sha1(std::string_view data) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::array<uint8_t, 20> digest;
#if NETTLE_VERSION_MAJOR > 3 || (NETTLE_VERSION_MAJOR == 3 && NETTLE_VERSION_MINOR >= 10)
  sha1_digest(&ctx, digest.data());
#else
  sha1_digest(&ctx, digest.size(), digest.data());
#endif
  return digest;
}

std::string base64Encode(std::span<const uint8_t> data) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
  base64_encode_raw(out.data(), data.size(), data.data());
  return out;
}

Result<size_t> base64DecodeInPlace(std::span<char> data) {
  // Each group of four characters becomes up to three bytes, written behind
  // the read position.
  auto* buf = reinterpret_cast<unsigned char*>(data.data());
  const size_t n = data.size();
  size_t r = 0;
  size_t w = 0;
  while (r + 4 <= n) {
    const uint8_t a = kDecode[buf[r]], b = kDecode[buf[r + 1]], c = kDecode[buf[r + 2]],
                  d = kDecode[buf[r + 3]];
    // Valid values are below 64: any other bit set means padding or a bad
    // character, left to the careful path below.
    if ((a | b | c | d) & 0xC0) break;
    // "Zm9v" has the values 25, 38, 61 and 47, which join to 0x666F6F, the bytes of "foo".
    const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
    // The group's four characters are already read and w never passes r, so these writes can't
    // overwrite unread input.
    buf[w] = static_cast<unsigned char>(v >> 16);
    buf[w + 1] = static_cast<unsigned char>(v >> 8);
    buf[w + 2] = static_cast<unsigned char>(v);
    r += 4;
    w += 3;
  }
  // Unpadded text ends here, as does empty input, with length 0.
  if (r == n) return w;

  // The last group: read up to four characters, stopping at padding.
  const size_t start = r;
  uint8_t vals[4] = {0, 0, 0, 0};
  size_t got = 0;
  while (got < 4) {
    if (r == n) return illegalAt(start);  // truncated group
    const unsigned char ch = buf[r++];
    const uint8_t v = kDecode[ch];
    if (v != kInvalid) {
      vals[got++] = v;
      continue;
    }
    // One character holds only 6 bits, less than a byte, so padding may not come before the third
    // place.
    if (ch != '=' || got < 2) return illegalAt(r - 1);
    if (got == 2) {
      // "xx" needs "==".
      if (r == n) return illegalAt(n);
      if (buf[r] != '=') return illegalAt(r - 1);
      ++r;
    }
    break;
  }
  if (r < n) return illegalAt(r);  // data after the padding

  const uint32_t v = uint32_t(vals[0]) << 18 | uint32_t(vals[1]) << 12 | uint32_t(vals[2]) << 6 |
                     vals[3];
  const unsigned char out[3] = {static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  // Bits beyond the last whole byte are ignored.
  for (size_t i = 0; i + 1 < got; ++i) buf[w++] = out[i];
  return w;
}

Status base64DecodeInPlace(std::string& data) {
  auto n = base64DecodeInPlace(std::span<char>(data));
  if (!n) return std::unexpected(n.error());
  data.resize(*n);
  return {};
}

Status randomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked, so each round continues at done; a call
    // interrupted by a signal is simply repeated.
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("getrandom", errno));
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace brovik
