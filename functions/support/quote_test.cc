/*
 * Exercises quote and jsQuote together with the pieces they rest on: decodeRune, appendRune and
 * isPrintable. The tests are tables of inputs and exact results, chosen mostly at the borders
 * where the treatment changes, such as the first and last code point of an encoded length. The
 * quoting tests depend on decodeRune reporting a bad byte as U+FFFD with length 1, which the later
 * tests pin down directly.
 */
#include "functions/support/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "functions/support/utf8.h"

namespace brovik {
namespace {

using namespace std::string_view_literals;

TEST(Quote, EscapesLikePercentQ) {
  struct Case {
    // Views rather than C strings, so that a NUL can be part of the input; that case needs the sv
    // suffix, without which its length would be measured as 0.
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\", R"("a\"b\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01", R"("\x01")"},
      {"\x00z"sv, R"("\x00z")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"é", "\"é\""},
      {"日本語", "\"日本語\""},
      {"\U0001F600", "\"\U0001F600\""},      // emoji: a symbol, printable
      {"\u0301", "\"\u0301\""},              // combining mark
      {"\uFFFD", "\"\uFFFD\""},              // a real replacement character stays
      {"\u00A0", R"("\u00a0")"},             // no-break space
      {"\u00AD", R"("\u00ad")"},             // soft hyphen
      {"\u0085", R"("\u0085")"},             // C1 control
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},             // ideographic space
      {"\uE000", R"("\ue000")"},             // private use
      {"\U000E0001", R"("\U000e0001")"},     // language tag
      {"\U0010FFFF", R"("\U0010ffff")"},     // unassigned
      {"x = 'a'; // <b>", R"("x = 'a'; // <b>")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(Quote, InvalidUtf8BytesEachBecomeHexEscapes) {
  struct Case {
    std::string_view in, want;
  };
  // One bad byte is consumed at a time, so a valid byte after it survives: in "\xc3(" only \xc3 is
  // escaped and the parenthesis is copied. A rejected three-byte form gives three escapes, as its
  // continuation bytes are invalid on their own.
  const Case cases[] = {
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xc3", R"("\xc3")"},                      // truncated two-byte form
      {"\xc3(", R"("\xc3(")"},                    // bad continuation
      {"\xe2\x82", R"("\xe2\x82")"},              // truncated three-byte form
      {"\xc0\xaf", R"("\xc0\xaf")"},              // overlong /
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},      // overlong three-byte form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},      // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},      // truncated emoji
      {"\xff\xc3\xa9", "\"\\xffé\""},             // valid text resumes at once
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(JsQuote, DiffersOnlyWhereJavaScriptReadsEscapesOtherwise) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"#a \"b\" \\c", "\"#a \\\"b\\\" \\\\c\""},
      {"\a\b\v\x01\x7f", "\"\\x07\\b\\v\\x01\\x7f\""},
      {"\xf3\xa0\x80\x81", "\"\\udb40\\udc01\""},  // U+E0001, not printable
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji stands as it is
      {"a\xff" "b", "\"a\\ufffdb\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},  // a line terminator cannot end the literal
  };
  for (const auto& c : cases) EXPECT_EQ(jsQuote(c.in), c.want) << quote(c.in);
}

TEST(DecodeRune, ValidFormsAndTheirLengths) {
  struct Case {
    std::string_view in;
    char32_t cp;
    size_t len;
  };
  // Mostly the smallest and largest code points of each length: \xdf\xbf carries 0x1F and 0x3F,
  // which make 0x7FF, the last two-byte value. 0xD7FF and 0xE000 enclose the surrogates. The
  // "tail" case shows that text after the first character does not affect the result.
  const Case cases[] = {
      {"a", U'a', 1},
      {"\x00"sv, 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc3\xa9tail", 0xE9, 2},
  };
  for (const Case& c : cases) {
    const Rune r = decodeRune(c.in);
    EXPECT_EQ(r.cp, c.cp) << c.in;
    EXPECT_EQ(r.len, c.len) << c.in;
  }
}

TEST(DecodeRune, InvalidFormsGiveReplacementOfLengthOne) {
  // Covers stray continuation bytes, overlong forms, truncated forms, surrogates and values above
  // U+10FFFF. For example \xe0\x9f\xbf would carry 0x7FF, which fits in two bytes, and
  // \xf0\x8f\xbf\xbf would carry 0xFFFF, which fits in three.
  const std::string_view cases[] = {
      "\x80",  "\xbf",         "\xc0\x80",         "\xc1\xbf",     "\xc2",         "\xc2\x41",
      "\xe0\x9f\xbf",          "\xed\xa0\x80",     "\xed\xbf\xbf", "\xe1\x80",     "\xe1\x80\xc0",
      "\xf0\x8f\xbf\xbf",      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",             "\xf0\x90\x80",
      "\xf1\x80\x41\x80",      "\xff",
  };
  for (std::string_view in : cases) {
    const Rune r = decodeRune(in);
    EXPECT_EQ(r.cp, 0xFFFDu) << quote(in);
    // The length tells an error from a genuine U+FFFD, which takes three bytes, and lets a caller
    // resume at the next byte.
    EXPECT_EQ(r.len, 1u) << quote(in);
  }
}

TEST(AppendRune, RoundTripsThroughDecodeAndReplacesNonCharacters) {
  for (char32_t cp : {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                      0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::string s;
    appendRune(s, cp);
    const Rune r = decodeRune(s);
    EXPECT_EQ(r.cp, cp);
    // The decoded length must cover all that was appended; for 0xFFFD this also rules out the
    // error result, whose length is 1.
    EXPECT_EQ(r.len, s.size());
  }
  // Both ends of the surrogate range and the first value above U+10FFFF have no valid encoding.
  for (char32_t cp : {0xD800u, 0xDFFFu, 0x110000u}) {
    std::string s;
    appendRune(s, cp);
    // The cast is needed because a char32_t cannot be written to a narrow stream.
    EXPECT_EQ(s, "\uFFFD") << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(IsPrintable, CategoriesAtTableEdges) {
  struct Case {
    char32_t cp;
    bool want;
  };
  // Neighbours with different answers catch a range that is off by one: 0x377 and 0x378, or
  // 0xE01EF and 0xE01F0. Surrogates and 0x110000 are not valid characters, yet must still get the
  // answer false.
  const Case cases[] = {
      {0x1F, false},    {0x20, true},      {0x7E, true},      {0x7F, false},   {0x9F, false},
      {0xA0, false},    {0xA1, true},      {0xAC, true},      {0xAD, false},   {0xAE, true},
      {0x377, true},    {0x378, false},    {0x2028, false},   {0x3000, false}, {0x4E00, true},
      {0xD800, false},  {0xE000, false},   {0xFFFD, true},    {0xFFFE, false}, {0x1F600, true},
      {0x20000, true},  {0xE0001, false},  {0xE0100, true},   {0xE01EF, true}, {0xE01F0, false},
      {0x10FFFF, false}, {0x110000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPrintable(c.cp), c.want) << std::hex << static_cast<uint32_t>(c.cp);
}

}  // namespace
}  // namespace brovik
