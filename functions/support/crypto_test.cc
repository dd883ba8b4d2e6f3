/*
 * Tests hashing, Base64 and random bytes through the public functions. Digests and encodings are
 * compared with fixed texts, with two small helpers turning bytes into hex and text into byte
 * spans. Since decoding overwrites its input, the table tests decode a copy and keep the original
 * for the failure message. A last Base64 test feeds the encoder's output to the decoder at sizes
 * of several megabytes.
 */
#include "functions/support/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brovik {
namespace {

std::string hex(std::span<const uint8_t> b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Only a view: the characters behind s must outlive the span.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// SHA-1 works on 64-byte blocks and appends at least 9 bytes of padding and length. "abc" fits in
// one block, the 56-character text spills into a second (56 + 9 = 65), and the million characters
// run through many.
TEST(Sha1, KnownDigests) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(sha1(c.in)), c.want);
}

TEST(Sha1, WebSocketAcceptKey) {
  // The raw 20 digest bytes are encoded, not their hex text: six full groups and one of two bytes
  // make 28 characters ending in a single =.
  const auto digest = sha1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  EXPECT_EQ(base64Encode(digest), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string_view in, want;
  };
  // The row with \x00 needs its explicit length, or the view would end before the zero byte. Its
  // first three bytes give the values 62, 63, 62, 63, covering the last two characters of the
  // alphabet.
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64Encode(bytes(c.in)), c.want) << c.in;
}

TEST(Base64, DecodesValidText) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  // In "Zh==" the h is 33, binary 100001: its top two bits complete the "f" and the low four are
  // dropped, so it decodes like "Zg==".
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/AA==", std::string_view("\xfb\xff\xbf\x00", 4)},
      // Bits beyond the last byte need not be zero.
      {"Zh==", "f"},
      {"Zm9=", "fo"},
  };
  for (const Case& c : cases) {
    std::string data = c.in;
    auto st = base64DecodeInPlace(data);
    // The streamed text is evaluated only on failure, so error() isn't called on a successful
    // status.
    ASSERT_TRUE(st.has_value()) << c.in << ": " << st.error().message();
    EXPECT_EQ(data, c.want) << c.in;
  }
}

// A group cut short without any padding is reported at its first character, as offset 4 for
// "Zm9vYmE"; a bad character is reported at its own place. "Zg=" points at 3, the end of the text,
// where the second = is missing.
TEST(Base64, RejectsInvalidTextAtTheOffendingByte) {
  struct Case {
    std::string in;
    int offset;
  };
  const Case cases[] = {
      {"Zg", 0},            // missing padding
      {"Zm9vYg", 4},
      {"Zm9vY", 4},         // a lone character
      {"Zm9vYmE", 4},
      {"Zg=", 3},           // one of two padding characters
      {"Zg=a", 2},
      {"Z===", 1},          // padding too early
      {"====", 0},
      {"Zm9v====", 4},
      {"Zm9v!A==", 4},      // not in the alphabet
      {"Zm-v", 2},          // URL alphabet
      {"Zm9vYm_y", 6},
      {"Zg==Zg==", 4},      // data after the padding
      {"Zm8=a", 4},
      {"Zg== ", 4},
      {"Zm9v\n", 4},        // no white space
      {" Zm9v", 0},
      {std::string("Zm\0v", 4), 2},
  };
  for (const Case& c : cases) {
    std::string data = c.in;
    auto st = base64DecodeInPlace(data);
    // Must be fatal, as error() below may be called only when there is one.
    ASSERT_FALSE(st.has_value()) << c.in;
    EXPECT_EQ(st.error().message(), "illegal base64 data at input byte " + std::to_string(c.offset))
        << c.in;
  }
}

TEST(Base64, RoundTripsMegabytesInPlace) {
  // Every length remainder, and all byte values in a few megabytes.
  for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{3u << 20}, size_t{(3u << 20) + 1},
                      size_t{(3u << 20) + 2}}) {
    std::vector<uint8_t> raw(size);
    uint32_t x = 12345;
    for (uint8_t& b : raw) {
      // A fixed pseudo-random sequence, so a failure repeats. Bits 16 to 23 are used because the
      // low bits of such a generator repeat after short cycles.
      x = x * 1103515245 + 12345;
      b = static_cast<uint8_t>(x >> 16);
    }
    std::string text = base64Encode(raw);
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
    ASSERT_TRUE(base64DecodeInPlace(text).has_value()) << size;
    ASSERT_EQ(text.size(), size);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reinterpret_cast<const uint8_t*>(text.data())))
        << size;
  }
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  ASSERT_TRUE(randomBytes(a).has_value());
  ASSERT_TRUE(randomBytes(b).has_value());
  EXPECT_NE(a, b);
  // No stretch of the buffer left unwritten: each 64-byte block has a non-zero byte.
  for (size_t i = 0; i < a.size(); i += 64) {
    // A filled block being all zero by chance has odds of 1 in 2^512. The size is a multiple of
    // 64, so i + 64 stays within the buffer.
    EXPECT_TRUE(std::any_of(a.begin() + i, a.begin() + i + 64, [](uint8_t v) { return v != 0; }))
        << i;
  }
  EXPECT_TRUE(randomBytes({}).has_value());
}

}  // namespace
}  // namespace brovik
