/*
 * Checks both conversions on well-formed text in each direction, and the replacement of ill-formed
 * input.
 */
#include "util/text_conversion.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(TextConversionTest, ConvertsBothWaysKeepingEmbeddedNuls) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"e acute", "\xC3\xA9", u"\u00E9"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"nul inside", std::string("ab\0cd", 5), std::u16string(u"ab\0cd", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.name;
  }
}

TEST(TextConversionTest, IllFormedInputBecomesReplacementCharacter) {
  EXPECT_EQ(Utf8ToWide("\xFF"), u"\uFFFD");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // E2 82 begins a three-byte sequence that the text cuts short; the two bytes together become one
  // replacement character, not two.
  EXPECT_EQ(Utf8ToWide("x\xE2\x82"), u"x\uFFFD");
}

}  // namespace
}  // namespace util
