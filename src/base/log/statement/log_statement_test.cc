#include "base/log/statement/log_statement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/primitives/thread_slots.h"
#include "base/log/logger/logger.h"
#include "tests/support/log_capture.h"

namespace base::log {
namespace {

struct Handed {
  std::string tag;
  std::string file;
  int32_t line = 0;
  std::string function;
  int32_t level = 0;
  std::string text;
};

// A statement whose sink keeps what it is handed, so that one statement's text can be read
// back without the logger.
class StatementRecorder {
 public:
  __logwriter Statement(int32_t level = 6) {
    return __logwriter(level, "recorder.cc", 7, "Record",
                       [this](std::string&& tag, std::string&& file, int32_t line,
                              std::string&& function, int32_t handed_level, std::string&& text) {
                         handed.push_back({tag, file, line, function, handed_level, text});
                       });
  }
  std::vector<Handed> handed;
};

TEST(LogStatementTest, HandsOverFieldsAndEmptiesTheThreadBuffer) {
  StatementRecorder recorder;
  recorder.Statement(3) << "first " << 1;
  recorder.Statement(6) << "second";
  ASSERT_EQ(recorder.handed.size(), 2u);
  EXPECT_EQ(recorder.handed[0].tag, "");
  EXPECT_EQ(recorder.handed[0].file, "recorder.cc");
  EXPECT_EQ(recorder.handed[0].line, 7);
  EXPECT_EQ(recorder.handed[0].function, "Record");
  EXPECT_EQ(recorder.handed[0].level, 3);
  EXPECT_EQ(recorder.handed[0].text, "first 1");
  // The second statement reuses the buffer and starts empty.
  EXPECT_EQ(recorder.handed[1].text, "second");
}

TEST(LogStatementTest, InsertersWriteTheirTextForms) {
  const struct {
    std::function<void(__logwriter&)> insert;
    std::string expected;
  } kCases[] = {
      {[](__logwriter& w) { w << std::numeric_limits<int32_t>::min(); }, "-2147483648"},
      {[](__logwriter& w) { w << std::numeric_limits<int64_t>::min(); }, "-9223372036854775808"},
      {[](__logwriter& w) { w << std::numeric_limits<uint32_t>::max(); }, "4294967295"},
      {[](__logwriter& w) { w << std::numeric_limits<uint64_t>::max(); }, "18446744073709551615"},
      {[](__logwriter& w) { w << int32_t{0} << " " << int64_t{-42}; }, "0 -42"},
      {[](__logwriter& w) { w << static_cast<const void*>(nullptr); }, "nullptr"},
      {[](__logwriter& w) { w << reinterpret_cast<const void*>(uintptr_t{0xABC}); },
       "0x0000000000000ABC"},
      {[](__logwriter& w) { w << std::string("s") << "lit" << std::string_view("v") << 'c'; },
       "slitvc"},
      {[](__logwriter& w) { w << static_cast<const char*>(nullptr); }, "nullptr"},
  };
  for (const auto& c : kCases) {
    StatementRecorder recorder;
    {
      __logwriter statement = recorder.Statement();
      c.insert(statement);
    }
    ASSERT_EQ(recorder.handed.size(), 1u);
    EXPECT_EQ(recorder.handed[0].text, c.expected);
  }
}

TEST(LogStatementTest, PointerTextHasSixteenUpperCaseDigits) {
  StatementRecorder recorder;
  int object = 0;
  recorder.Statement() << &object;
  ASSERT_EQ(recorder.handed.size(), 1u);
  const std::string& text = recorder.handed[0].text;
  ASSERT_EQ(text.size(), 18u);
  EXPECT_EQ(text.substr(0, 2), "0x");
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 2), std::string::npos);
  EXPECT_EQ(std::stoull(text.substr(2), nullptr, 16), reinterpret_cast<uintptr_t>(&object));
}

TEST(LogStatementTest, TextBeyondTheBufferIsDroppedUnmarked) {
  const std::string full(1024, 'a');
  const struct {
    std::string prefix;
    std::function<void(__logwriter&)> tail;
    std::string expected;
  } kCases[] = {
      {full, [](__logwriter& w) { w << "b" << 7 << "more"; }, full},
      {std::string(1023, 'a'), [](__logwriter& w) { w << "bc"; }, std::string(1023, 'a') + "b"},
      // A number that meets the end keeps its leading characters.
      {std::string(1021, 'a'), [](__logwriter& w) { w << int32_t{-98765}; },
       std::string(1021, 'a') + "-98"},
      {std::string(1022, 'a'), [](__logwriter& w) { w << uint64_t{12345}; },
       std::string(1022, 'a') + "12"},
  };
  for (const auto& c : kCases) {
    StatementRecorder recorder;
    {
      __logwriter statement = recorder.Statement();
      statement << c.prefix;
      c.tail(statement);
    }
    ASSERT_EQ(recorder.handed.size(), 1u);
    EXPECT_EQ(recorder.handed[0].text, c.expected);
  }
}

TEST(LogStatementTest, InnerStatementTakesTheOuterBeginning) {
  StatementRecorder recorder;
  auto inner = [&recorder] {
    recorder.Statement() << "inner";
    return "after";
  };
  recorder.Statement() << "outer " << inner();
  ASSERT_EQ(recorder.handed.size(), 2u);
  EXPECT_EQ(recorder.handed[0].text, "outer inner");
  EXPECT_EQ(recorder.handed[1].text, "after");
}

TEST(LogStatementTest, NewThreadAndClearedSlotsGetAFreshBuffer) {
  std::vector<Handed> handed;
  std::thread([&handed] {
    StatementRecorder recorder;
    EXPECT_EQ(threading::GetThreadSlot("base.log.stream"), nullptr);
    recorder.Statement() << "one";
    EXPECT_NE(threading::GetThreadSlot("base.log.stream"), nullptr);
    threading::ClearThreadSlots();
    recorder.Statement() << "two";
    EXPECT_NE(threading::GetThreadSlot("base.log.stream"), nullptr);
    threading::ClearThreadSlots();
    handed = recorder.handed;
  }).join();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].text, "one");
  EXPECT_EQ(handed[1].text, "two");
}

int CountedValue(int* calls) {
  ++*calls;
  return *calls;
}

TEST(LogStatementTest, SitesTestTheLevelFirstAndNameTheirPlace) {
  ASSERT_NE(GetLogger(), nullptr);
  ASSERT_EQ(GetLogLevel(), 6);
  auto capture = test_support::LogCapture::OfThisThread();
  int calls = 0;
  BASE_LOG(kDebug) << "never " << CountedValue(&calls);
  EXPECT_EQ(calls, 0);
  constexpr int32_t kFixedLine = 4242;
  constexpr SourceSite kFixedSite{"fixed_site.cc", kFixedLine};
  const int32_t line = __LINE__ + 1;
  BASE_LOG(kInfo) << "value " << CountedValue(&calls);
  BASE_LOG_SITE(kFault, kFixedSite) << "fault";
  [] { BASE_LOG(kError) << "in lambda"; }();
  EXPECT_EQ(calls, 1);
  const std::vector<LogInfo> records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].file, "log_statement_test.cc");
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].function, "TestBody");
  EXPECT_EQ(records[0].message, "value 1");
  EXPECT_EQ(records[0].level, 6);
  EXPECT_EQ(records[1].file, "fixed_site.cc");
  EXPECT_EQ(records[1].line, kFixedLine);
  EXPECT_EQ(records[1].level, 1);
  EXPECT_EQ(records[2].function, "operator ()");
  EXPECT_EQ(records[2].level, 3);
}

// A filter runs while the statement is being handed over; a statement it makes itself on the
// same thread must start from an emptied buffer, not from the text being handed over.
TEST(LogStatementTest, StatementMadeByAFilterStartsWithAnEmptyBuffer) {
  auto capture = test_support::LogCapture::OfThisThread();
  capture.SetOnRecord([](const LogInfo& info) {
    if (info.message == "outer 1") BASE_LOG(kInfo) << "from the filter";
  });
  BASE_LOG(kInfo) << "outer " << 1;
  BASE_LOG(kInfo) << "next";
  const std::vector<LogInfo> records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "outer 1");
  EXPECT_EQ(records[1].message, "from the filter");
  EXPECT_EQ(records[2].message, "next");
}

TEST(LogStatementTest, DefaultSinkDropsLevelsOutsideTheTable) {
  auto capture = test_support::LogCapture::OfThisThread();
  for (int32_t level : {0, -1, 8, 6}) {
    DefaultLogSink("", "f.cc", 1, "F", level, "level " + std::to_string(level));
  }
  const std::vector<LogInfo> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "level 6");
}

}  // namespace
}  // namespace base::log
