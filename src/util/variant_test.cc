#include "util/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tests/support/log_capture.h"

namespace util {
namespace {

TEST(VariantTest, HeaderWordCarriesMarkerAndTypeCode) {
  Variant null_variant;
  EXPECT_EQ(null_variant.header_word(), 0x4995FB70u);
  Variant integer(int64_t{7});
  EXPECT_EQ(integer.header_word(), 0x4995FB73u);
  EXPECT_EQ(Variant::Number(1.0).header_word(), 0x4995FB7Au);
  EXPECT_EQ(kNullVariant.header_word(), 0x4995FB70u);

  integer.Reset();
  EXPECT_EQ(integer.header_word(), 0x4995FB70u);
  integer.Reset();
  EXPECT_EQ(integer.header_word(), 0x4995FB70u);
}

// Each accessor against a Variant of a kind it refuses: the neutral result and one level-1
// record naming the accessor, with the fault text and the description of the Variant.
TEST(VariantTest, MismatchedAccessorReportsFaultAndReturnsNeutralValue) {
  struct Case {
    const char* accessor;
    const char* fault;
    std::function<Variant()> make;
    std::function<bool(const Variant&)> reads_neutral;
  };
  const Case cases[] = {
      {"AsInteger", "This not a interger! content = ", [] { return Variant(); },
       [](const Variant& v) { return v.AsInteger() == 0; }},
      {"AsInteger", "This not a interger! content = ", [] { return Variant::Double(2.9); },
       [](const Variant& v) { return v.AsInteger() == 0; }},
      {"AsUint64", "This not a interger! content = ", [] { return Variant::Double(2.9); },
       [](const Variant& v) { return v.AsUint64() == 0; }},
      {"AsDouble", "This not a double! content = ", [] { return Variant(int64_t{3}); },
       [](const Variant& v) { return v.AsDouble() == 0.0; }},
      {"AsBoolean", "This not a boolean! content = ", [] { return Variant(int64_t{1}); },
       [](const Variant& v) { return v.AsBoolean() == false; }},
      {"AsCStr", "This not a string! content = ", [] { return Variant(int64_t{1}); },
       [](const Variant& v) { return std::string(v.AsCStr()).empty(); }},
      {"AsPtr", "type_ is nullptr! content = ", [] { return Variant(int64_t{1}); },
       [](const Variant& v) { return v.AsPtr() == nullptr; }},
      {"AsArray", "This not array! content = ", [] { return Variant::MakeMap({}); },
       [](const Variant& v) { return v.AsArray().empty(); }},
      {"AsArray", "This not array! content = ", [] { return Variant::String("abc"); },
       [](const Variant& v) { return v.AsArray().empty(); }},
      {"AsMap", "This not a map! content = ", [] { return Variant::MakeArray({}); },
       [](const Variant& v) { return v.AsMap().empty(); }},
      {"AsAnyShared",
       "This not any shared! content = ", [] { return Variant::AnyWeak(std::make_shared<int>(1)); },
       [](const Variant& v) { return v.AsAnyShared() == nullptr; }},
      {"AsAnyWeak",
       "This not any weak! content = ", [] { return Variant::AnyShared(std::make_shared<int>(1)); },
       [](const Variant& v) { return v.AsAnyWeak().expired(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accessor) + " " + c.fault);
    const Variant v = c.make();
    auto capture = test_support::LogCapture::OfThisThread();
    EXPECT_TRUE(c.reads_neutral(v));
    ASSERT_EQ(capture.Records().size(), 1u);
    const base::log::LogInfo record = capture.Records()[0];
    EXPECT_EQ(record.level, 1);
    EXPECT_EQ(record.file, "variant.cc");
    EXPECT_EQ(record.function, c.accessor);
    EXPECT_EQ(record.message, std::string(c.fault) + v.Describe());
  }
}

TEST(VariantTest, NumberIsReadAsIntegerTruncatedTowardZero) {
  struct Case {
    double number;
    int64_t as_integer;
    uint64_t as_uint64;
  };
  const Case cases[] = {
      {2.9, 2, 2},
      {-2.9, -2, 0},
      {-0.5, 0, 0},
      {9223372036854775808.0, std::numeric_limits<int64_t>::max(), 9223372036854775808u},
      {1e30, std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max()},
      {-1e30, std::numeric_limits<int64_t>::min(), 0},
      {std::nan(""), 0, 0},
      {INFINITY, std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) {
    const Variant v = Variant::Number(c.number);
    auto capture = test_support::LogCapture::OfThisThread();
    EXPECT_EQ(v.AsInteger(), c.as_integer) << c.number;
    EXPECT_EQ(v.AsUint64(), c.as_uint64) << c.number;
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(v.AsDouble()));
    } else {
      EXPECT_EQ(v.AsDouble(), c.number);
    }
    EXPECT_TRUE(capture.Records().empty()) << c.number;
  }
}

TEST(VariantTest, MatchingAccessorsReturnStoredValues) {
  auto capture = test_support::LogCapture::OfThisThread();
  EXPECT_EQ(Variant(int64_t{-1}).AsUint64(), 18446744073709551615u);
  EXPECT_TRUE(Variant::Boolean(true).AsBoolean());
  EXPECT_EQ(Variant::Double(0.25).AsDouble(), 0.25);
  int target = 0;
  EXPECT_EQ(Variant::Pointer(&target).AsPtr(), &target);

  const Variant text = Variant::String(std::string("ab\0cd", 5));
  EXPECT_EQ(std::string(text.AsCStr(), 5), std::string("ab\0cd", 5));
  EXPECT_STREQ(text.AsCStr(), "ab");

  Variant::Array elements;
  elements.emplace_back(int64_t{4});
  const Variant array = Variant::MakeArray(std::move(elements));
  ASSERT_EQ(array.AsArray().size(), 1u);
  EXPECT_EQ(array.AsArray()[0].AsInteger(), 4);
  EXPECT_TRUE(capture.Records().empty());
}

TEST(VariantTest, NeutralObjectsAreSharedByEveryCaller) {
  const Variant a;
  const Variant b;
  EXPECT_EQ(&a.AsMap(), &b.AsMap());
  EXPECT_EQ(&a.AsArray(), &b.AsArray());
  EXPECT_EQ(&a.AsAnyShared(), &b.AsAnyShared());
  EXPECT_EQ(&a.AsAnyWeak(), &b.AsAnyWeak());
}

TEST(VariantTest, ResetReleasesHandlesAsTheirKindSays) {
  auto object = std::make_shared<int>(5);
  std::weak_ptr<int> watch = object;

  Variant weak = Variant::AnyWeak(object);
  weak.Reset();
  EXPECT_FALSE(watch.expired());

  Variant shared = Variant::AnyShared(std::move(object));
  EXPECT_FALSE(watch.expired());
  shared.Reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(shared.type(), Variant::kNull);
}

TEST(VariantTest, ContainersReleaseNestedValuesOnReset) {
  auto object = std::make_shared<int>(5);
  std::weak_ptr<int> watch = object;
  Variant::Map inner;
  inner.emplace("held", Variant::AnyShared(std::move(object)));
  Variant::Array outer;
  outer.push_back(Variant::MakeMap(std::move(inner)));
  Variant v = Variant::MakeArray(std::move(outer));

  Variant moved = std::move(v);
  EXPECT_EQ(v.type(), Variant::kNull);
  EXPECT_FALSE(watch.expired());
  moved.Reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace util
