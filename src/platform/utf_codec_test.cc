/*
 * These tests pin down the UTF-8 and UTF-16 converters in both directions: well-formed text,
 * ill-formed text, and output buffers that are too small. The two helpers wrap the raw calls by
 * asking for the size first and converting into a string of that size. The tables compare fixed
 * inputs with fixed outputs, and the round trip then feeds the output of one direction into the
 * other.
 */
#include "platform/utf_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

// The first call passes a null buffer of size 0 and takes the result as the number of units
// needed. The second must return that same count, so each decode also checks that measuring and
// writing agree.
std::u16string Decode(const std::string& in) {
  const size_t n = Utf8ToUtf16(in.data(), in.size(), nullptr, 0);
  std::u16string out(n, u'\0');
  if (n != 0) {
    EXPECT_EQ(Utf8ToUtf16(in.data(), in.size(), out.data(), n), n);
  }
  return out;
}

std::string Encode(const std::u16string& in) {
  const size_t n = Utf16ToUtf8(in.data(), in.size(), nullptr, 0);
  std::string out(n, '\0');
  if (n != 0) {
    EXPECT_EQ(Utf16ToUtf8(in.data(), in.size(), out.data(), n), n);
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string in;
  std::u16string out;
};

// A run of bytes that could still begin a valid sequence becomes one U+FFFD, and a byte that
// cannot continue it starts afresh. So E2 82 followed by x gives one replacement and then x, while
// ED A0 80 gives three, because A0 may not follow ED.
TEST(UtfCodecTest, DecodesUtf8ReplacingEachMaximalIllFormedSubpart) {
  const DecodeCase cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone FF", "\xFF", u"\uFFFD"},
      {"lone continuation", "\x80", u"\uFFFD"},
      {"two continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"C0 overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"E0 overlong", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"F0 overlong", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"truncated two at end", "a\xC3", u"a\uFFFD"},
      {"truncated three at end", "\xE2\x82", u"\uFFFD"},
      {"truncated four at end", "\xF0\x9F\x98", u"\uFFFD"},
      {"truncated three before ascii", "\xE2\x82x", u"\uFFFDx"},
      {"truncated four then valid", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
      {"largest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.in), c.out) << c.name;
  }
}

struct EncodeCase {
  const char* name;
  std::u16string in;
  std::string out;
};

TEST(UtfCodecTest, EncodesUtf16ReplacingUnpairedSurrogates) {
  const EncodeCase cases[] = {
      {"empty", u"", ""},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high", std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
      {"lone low", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
      {"high then ascii", std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"},
      {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"embedded nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.in), c.out) << c.name;
  }
}

TEST(UtfCodecTest, RoundTripsEveryScalarValueClass) {
  // One sample from each end of each encoded length, surrogates skipped.
  const char32_t samples[] = {0x0,    0x7F,   0x80,    0x7FF,   0x800,    0xD7FF,
                              0xE000, 0xFFFF, 0x10000, 0x10FFFF, 0x1F600, 0xFFFD};
  for (char32_t cp : samples) {
    std::u16string wide;
    if (cp >= 0x10000) {
      // For 0x1F600 the offset is 0xF600: its top bits, 0x3D, give the high surrogate 0xD83D, and
      // its low ten bits, 0x200, give the low surrogate 0xDE00.
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
    const std::string utf8 = Encode(wide);
    const size_t expected_len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    EXPECT_EQ(utf8.size(), expected_len) << std::hex << static_cast<uint32_t>(cp);
    EXPECT_EQ(Decode(utf8), wide) << std::hex << static_cast<uint32_t>(cp);
  }
  // Every BMP scalar value, so no lead byte or range boundary is missed.
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    // A lone surrogate encodes as U+FFFD and so cannot come back as itself.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::u16string wide(1, static_cast<char16_t>(cp));
    // An assertion here ends the test at the first mismatch instead of reporting thousands.
    ASSERT_EQ(Decode(Encode(wide)), wide) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(UtfCodecTest, ReportsZeroWhenTheOutputDoesNotFit) {
  const std::string in = "\xF0\x9F\x98\x80";  // two units
  // Room for one unit of a surrogate pair: the call must return 0, not a partial count.
  char16_t one[1];
  EXPECT_EQ(Utf8ToUtf16(in.data(), in.size(), one, 1), 0u);
  const std::u16string wide = u"\u00E9";  // two bytes
  char byte[1];
  EXPECT_EQ(Utf16ToUtf8(wide.data(), wide.size(), byte, 1), 0u);
}

}  // namespace
}  // namespace platform
