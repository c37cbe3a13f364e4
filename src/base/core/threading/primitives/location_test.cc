#include "base/core/threading/primitives/location.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace base::threading {
namespace {

TEST(LocationTest, KeepsBaseNameAndFormatsText) {
  struct Case {
    const char* path;
    int32_t line;
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"/build/src/base/core/threading/message_looper_impl.cc", 321, "message_looper_impl.cc",
       "message_looper_impl.cc:321"},
      {"C:/src/base\\watchdog_impl.cc", 160, "watchdog_impl.cc", "watchdog_impl.cc:160"},
      {"D:\\src/base\\dir/logger.cc", 7, "logger.cc", "logger.cc:7"},
      {"bare.cc", 0, "bare.cc", "bare.cc:0"},
      {"neg.cc", -42, "neg.cc", "neg.cc:-42"},
      {"/src/dir/", 5, "", ""},
      {"C:\\src\\", 5, "", ""},
      {nullptr, 9, "", ""},
      {"", 9, "", ""},
  };
  for (const auto& c : cases) {
    const Location location(c.path, c.line);
    EXPECT_EQ(location.file, c.file) << (c.path ? c.path : "(null)");
    EXPECT_EQ(location.line, c.line);
    EXPECT_EQ(location.extra, "");
    EXPECT_EQ(location.ToString(), c.text) << (c.path ? c.path : "(null)");
  }
}

TEST(LocationTest, ExtraTextFollowsABar) {
  Location with_file("a/b.cc", 3);
  with_file.extra = "more";
  EXPECT_EQ(with_file.ToString(), "b.cc:3|more");

  Location without_file(nullptr, 3);
  without_file.extra = "more";
  EXPECT_EQ(without_file.ToString(), "|more");
}

TEST(LocationTest, MoveLeavesEmptyStrings) {
  Location from("x/y.cc", 1);
  from.extra = "e";
  Location to(std::move(from));
  EXPECT_EQ(to.ToString(), "y.cc:1|e");
  EXPECT_TRUE(from.file.empty());   // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(from.extra.empty());  // NOLINT(bugprone-use-after-move)

  Location assigned("z.cc", 2);
  assigned = std::move(to);
  EXPECT_EQ(assigned.ToString(), "y.cc:1|e");
  EXPECT_TRUE(to.file.empty());  // NOLINT(bugprone-use-after-move)

  Location literal = FROM_HERE;
  Location moved(std::move(literal));
  EXPECT_EQ(moved.file, "location_test.cc");
  EXPECT_TRUE(literal.file.empty());  // NOLINT(bugprone-use-after-move)
}

// A literal file name (FROM_HERE, a fixed site) is kept by its address, which copies share, so
// that passing such a Location copies no text; any other text is copied, so that the Location
// outlives the text it was made from.
TEST(LocationTest, KeepsLiteralFileNamesByAddressAndCopiesOthers) {
  const Location here = FROM_HERE;
  ASSERT_NE(here.file.LiteralText(), nullptr);
  EXPECT_EQ(here.file, "location_test.cc");
  const Location copy = here;
  EXPECT_EQ(copy.file.LiteralText(), here.file.LiteralText());
  static constexpr SourceSite kSite{"fixed_site.cc", 5};
  EXPECT_EQ(Location(kSite).file.LiteralText(), kSite.file);

  auto path = std::make_unique<std::string>("dir/made_at_run_time.cc");
  Location made(path->c_str(), 1);
  path.reset();
  EXPECT_EQ(made.file.LiteralText(), nullptr);
  Location made_copy = made;
  made = Location("other.cc", 2);
  EXPECT_EQ(made_copy.ToString(), "made_at_run_time.cc:1");
}

TEST(LocationTest, FileBaseNameTakesTheLaterSeparator) {
  EXPECT_EQ(FileBaseName("a\\b/c"), "c");
  EXPECT_EQ(FileBaseName("a/b\\c"), "c");
  EXPECT_EQ(FileBaseName("noslash"), "noslash");
  EXPECT_EQ(FileBaseName("trailing/"), "");
  EXPECT_EQ(FileBaseName(""), "");
}

}  // namespace
}  // namespace base::threading
