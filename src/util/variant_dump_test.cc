#include "util/variant_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace util {
namespace {

std::string Body(const Variant& v, const Variant::KeySet& hidden = {}, bool skip = false) {
  std::ostringstream out;
  Variant::ToString(0, out, v, hidden, false, false, skip);
  return out.str();
}

std::string LowerHex(const void* address) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<uintptr_t>(address);
  return out.str();
}

Variant MapOf(std::initializer_list<std::pair<const char*, std::function<Variant()>>> entries) {
  Variant::Map map;
  for (const auto& [key, make] : entries) map.emplace(key, make());
  return Variant::MakeMap(std::move(map));
}

Variant ArrayOf(std::initializer_list<std::function<Variant()>> elements) {
  Variant::Array array;
  for (const auto& make : elements) array.push_back(make());
  return Variant::MakeArray(std::move(array));
}

// The nine lines of a map of a text, an integer, a number and an array. The entries come in
// the map's own iteration order, so the expected text follows that order.
TEST(VariantDumpTest, DescribesNestedMapLineByLine) {
  const Variant v = MapOf({
      {"name", [] { return Variant::String("abc"); }},
      {"count", [] { return Variant(int64_t{3}); }},
      {"ratio", [] { return Variant::Number(0.5); }},
      {"tags",
       [] {
         return ArrayOf(
             {[] { return Variant::String("x"); }, [] { return Variant::Boolean(true); }});
       }},
  });
  const std::map<std::string, std::string> entry_lines = {
      {"name", "  'name': \"abc\"\n"},
      {"count", "  'count': 3\n"},
      {"ratio", "  'ratio': 0.5d\n"},
      {"tags", "  'tags': (array:2) => [\n    0: \"x\"\n    1: True\n  ]\n"},
  };
  std::string expected = "Variant[" + LowerHex(&v) + ", 7]:(map:4) => {\n";
  for (const auto& [key, value] : v.AsMap()) expected += entry_lines.at(key);
  expected += "}\n";
  EXPECT_EQ(v.Describe(), expected);
  EXPECT_EQ(DescribeVariant(&v), expected);
}

TEST(VariantDumpTest, WritesEachScalarKind) {
  auto object = std::make_shared<int>(1);
  std::weak_ptr<int> gone;
  { gone = std::make_shared<int>(2); }
  char address_text[32];
  std::snprintf(address_text, sizeof(address_text), "0x%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object.get())));
  struct Case {
    std::function<Variant()> make;
    std::string body;
  };
  const Case cases[] = {
      {[] { return Variant(); }, "(null)\n"},
      {[] { return Variant::Boolean(false); }, "False\n"},
      {[] { return Variant(int64_t{-42}); }, "-42\n"},
      {[] { return Variant::Number(1.0); }, "1d\n"},
      {[] { return Variant::Double(1e20); }, "1e+20d\n"},
      {[] { return Variant::Double(1e-5); }, "1e-05d\n"},
      {[] { return Variant::Double(123456789.0); }, "1.23457e+08d\n"},
      {[] { return Variant::Double(0.0001); }, "0.0001d\n"},
      {[] { return Variant::Pointer(nullptr); }, "(ptr)0x0000000000000000\n"},
      {[&] { return Variant::AnyShared(object); }, std::string("(shared)") + address_text + "\n"},
      {[&] { return Variant::AnyWeak(object); }, std::string("(weak)") + address_text + "\n"},
      {[&] { return Variant::AnyWeak(gone); }, "(weak)0x0000000000000000\n"},
      {[] { return Variant::String(std::string("a\"b\0c", 5)); }, "\"a\"b\"\n"},
      {[] { return ArrayOf({}); }, "(array:0) => [\n]\n"},
      {[] { return MapOf({}); }, "(map:0) => {\n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.make()), c.body);

  const Variant null_variant;
  EXPECT_EQ(null_variant.Describe(), "Variant[" + LowerHex(&null_variant) + ", 0]:(null)\n");
  EXPECT_EQ(Variant::Number(2.0).Describe().substr(0, 8), "Variant[");
  EXPECT_NE(Variant::Number(2.0).Describe().find(", a]:2d\n"), std::string::npos);
  EXPECT_EQ(DescribeVariant(nullptr), "null");
}

TEST(VariantDumpTest, MasksTextsUnderSecretKeysOnly) {
  struct Case {
    const char* name;
    std::function<Variant()> make;
    std::string body;
  };
  const Case cases[] = {
      {"token text",
       [] {
         return MapOf({{"token", [] { return Variant::String("abcdefghijkl"); }}});
       },
       "(map:1) => {\n  'token': \"abc***jkl\"\n}\n"},
      {"short password is starred whole",
       [] {
         return MapOf({{"password", [] { return Variant::String("a"); }}});
       },
       "(map:1) => {\n  'password': \"***\"\n}\n"},
      {"passwd",
       [] {
         return MapOf({{"passwd", [] { return Variant::String("secret"); }}});
       },
       "(map:1) => {\n  'passwd': \"s***t\"\n}\n"},
      {"auth_token",
       [] {
         return MapOf({{"auth_token", [] { return Variant::String("1234567"); }}});
       },
       "(map:1) => {\n  'auth_token': \"12***67\"\n}\n"},
      {"case differs",
       [] {
         return MapOf({{"Token", [] { return Variant::String("abcdefghijkl"); }}});
       },
       "(map:1) => {\n  'Token': \"abcdefghijkl\"\n}\n"},
      {"suffix",
       [] {
         return MapOf({{"access_token", [] { return Variant::String("abcdefghijkl"); }}});
       },
       "(map:1) => {\n  'access_token': \"abcdefghijkl\"\n}\n"},
      {"integer in full",
       [] {
         return MapOf({{"token", [] { return Variant(int64_t{123456}); }}});
       },
       "(map:1) => {\n  'token': 123456\n}\n"},
      {"array passes mask on",
       [] {
         return MapOf(
             {{"token", [] { return ArrayOf({[] { return Variant::String("abcdefghijkl"); }}); }}});
       },
       "(map:1) => {\n  'token': (array:1) => [\n    0: \"abc***jkl\"\n  ]\n}\n"},
      {"inner map takes its own keys",
       [] {
         return MapOf({{"token", [] {
                          return MapOf({{"v", [] { return Variant::String("abcdefghijkl"); }}});
                        }}});
       },
       "(map:1) => {\n  'token': (map:1) => {\n    'v': \"abcdefghijkl\"\n  }\n}\n"},
      {"nul ends masked text",
       [] {
         return MapOf(
             {{"token", [] { return Variant::String(std::string("abcd\0efghijkl", 13)); }}});
       },
       "(map:1) => {\n  'token': \"a***d\"\n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.make()), c.body) << c.name;
}

TEST(VariantDumpTest, HiddenKeysAreStarredInFullOrLeftOut) {
  const Variant v = MapOf({
      {"k", [] { return ArrayOf({[] { return Variant::String("abcd"); }}); }},
      {"token", [] { return Variant::String("abcdefghijkl"); }},
  });
  const Variant::KeySet hidden = {"k", "token"};
  const std::map<std::string, std::string> shown = {
      {"k", "  'k': (array:1) => [\n    0: \"****\"\n  ]\n"},
      {"token", "  'token': \"************\"\n"},
  };
  std::string expected = "(map:2) => {\n";
  for (const auto& [key, value] : v.AsMap()) expected += shown.at(key);
  expected += "}\n";
  EXPECT_EQ(Body(v, hidden), expected);
  EXPECT_EQ(Body(v, hidden, /*skip=*/true), "(map:2) => {\n}\n");
}

TEST(VariantDumpTest, MaskSecretTextKeepsEndsByLengthInUtf16Units) {
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "***"},
      {"ab", "***"},
      {"abc", "***"},
      {"abcd", "a***d"},
      {"abcdef", "a***f"},
      {"abcdefg", "ab***fg"},
      {"abcdefghi", "ab***hi"},
      {"abcdefghij", "abc***hij"},
      // Four two-byte characters are four units.
      {"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB", "\xC3\xA9***\xC3\xAB"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecretText(c.text), c.masked) << c.text;
}

TEST(VariantDumpTest, MaskMiddleStarsBetweenHeadAndTail) {
  struct Case {
    std::string text;
    size_t head, tail;
    std::string masked;
  };
  const Case cases[] = {
      {"", 0, 0, ""},
      {"secret", 0, 0, "******"},
      {"secret", 2, 1, "se***t"},
      {"secret", 3, 3, "secret"},
      {"secret", 4, 3, "secret"},
      {"secret", SIZE_MAX, SIZE_MAX, "secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskMiddle(c.text, c.head, c.tail), c.masked) << c.text;
}

}  // namespace
}  // namespace util
