/*
 * Checks the calendar split against fixed rows and against gmtime, and the timestamps against
 * direct reads of the system clock taken before and after them. The hook tests install a
 * RecordingRegistry for the length of a test, let it answer or shift the time, and then look at
 * the calls it saw. The registry is process-wide, so SetUp expects none to be installed and
 * TearDown takes it out again.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger/logger.h"
#include "tests/support/log_capture.h"

namespace util {
namespace {

// The case rows fill these fields by position, so the order here must match the rows.
struct Expected {
  int32_t year, month, day, hour, minute, second, weekday, yearday;
};

void ExpectFields(const CalendarFields& f, const Expected& e, int64_t seconds) {
  EXPECT_EQ(f.year, e.year) << seconds;
  EXPECT_EQ(f.month, e.month) << seconds;
  EXPECT_EQ(f.day, e.day) << seconds;
  EXPECT_EQ(f.hour, e.hour) << seconds;
  EXPECT_EQ(f.minute, e.minute) << seconds;
  EXPECT_EQ(f.second, e.second) << seconds;
  EXPECT_EQ(f.weekday, e.weekday) << seconds;
  EXPECT_EQ(f.yearday, e.yearday) << seconds;
  EXPECT_EQ(f.dst, 0) << seconds;
}

TEST(TimeTest, ToCalendarGivesFieldsAtUtcPlus8) {
  struct Case {
    int64_t seconds;
    Expected expected;
  };
  // To trace a row, add 28800: 57600 gives 86400, midnight of day 1. -72000 gives -43200, which
  // floors to day -1 with 43200 seconds left: noon on 31 December 1969, weekday (-1 + 4) mod 7 =
  // 3, a Wednesday. Plain division would give day 0 and a negative time of day.
  const Case cases[] = {
      {0, {1970, 1, 1, 8, 0, 0, 4, 0}},
      {57600, {1970, 1, 2, 0, 0, 0, 5, 1}},
      {-28800, {1970, 1, 1, 0, 0, 0, 4, 0}},
      {-1, {1970, 1, 1, 7, 59, 59, 4, 0}},
      {-72000, {1969, 12, 31, 12, 0, 0, 3, 364}},
      {951782400, {2000, 2, 29, 8, 0, 0, 2, 59}},
      {978220800, {2000, 12, 31, 8, 0, 0, 0, 365}},
      {1704067200, {2024, 1, 1, 8, 0, 0, 1, 0}},
      {1709164800, {2024, 2, 29, 8, 0, 0, 4, 59}},
      {1735660800, {2025, 1, 1, 0, 0, 0, 3, 0}},
      {32536817999, {3001, 1, 19, 20, 59, 59, 1, 18}},
  };
  for (const Case& c : cases) ExpectFields(ToCalendar(c.seconds), c.expected, c.seconds);
}

// The standard library's UTC split of the shifted time is the reference over a wide sweep,
// which crosses leap years, century years and month ends at every hour of the day.
TEST(TimeTest, ToCalendarAgreesWithUtcSplitOfShiftedTime) {
  // The step is 7781376 seconds, or 90 days and 5376 seconds, so the time of day moves along with
  // the date.
  for (int64_t seconds = -72000; seconds < 32536817999; seconds += 7777777 + 3599) {
    // gmtime applies no local zone, so adding the eight hours first yields UTC+8 fields whatever
    // zone the machine has.
    const std::time_t shifted = static_cast<std::time_t>(seconds + 28800);
    const std::tm* tm = std::gmtime(&shifted);
    ASSERT_NE(tm, nullptr);
    ExpectFields(ToCalendar(seconds),
                 {tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
                  tm->tm_sec, tm->tm_wday, tm->tm_yday},
                 seconds);
  }
}

// At the top of the range ComputeCalendar lowers the input before adding the offset, as the sum
// would otherwise overflow. The year is not compared because it does not fit in 32 bits here.
TEST(TimeTest, ToCalendarOfExtremeInputsStaysInFieldRanges) {
  for (int64_t seconds :
       {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    const CalendarFields f = ToCalendar(seconds);
    EXPECT_GE(f.second, 0);
    EXPECT_LE(f.second, 59);
    EXPECT_GE(f.hour, 0);
    EXPECT_LE(f.hour, 23);
    EXPECT_GE(f.weekday, 0);
    EXPECT_LE(f.weekday, 6);
    EXPECT_GE(f.month, 1);
    EXPECT_LE(f.month, 12);
  }
}

// Reads the same clock as GetTimestampMsec and cuts it to milliseconds in the same way, so the
// bounds need no tolerance.
uint64_t ClockMsec() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST(TimeTest, TimestampsWithoutRegistryFollowTheSystemClock) {
  ASSERT_EQ(GetHookRegistry(), nullptr);
  const uint64_t before = ClockMsec();
  const uint64_t msec = GetTimestampMsec();
  // Read after msec, so msec / 1000 is its lower bound: with msec 1999 and this read at 2000, sec
  // is 2, and after is at least 2000.
  const uint64_t sec = GetTimestamp();
  const uint64_t after = ClockMsec();
  EXPECT_GE(msec, before);
  EXPECT_LE(msec, after);
  EXPECT_GE(sec, msec / 1000);
  EXPECT_LE(sec, after / 1000);
}

// A registry whose OnBeforeCall answer is set per case, recording the calls it answers. The
// logger's worker reads the time too; calls of other threads pass through unhooked, so that
// they do not race with the test.
class RecordingRegistry : public HookRegistry {
 public:
  struct Call {
    std::string key;
    uint32_t args_type;
    uint32_t result_type;
    int64_t result_value;
  };

  bool OnBeforeCall(std::string& key, Variant& args, Variant& result) override {
    if (std::this_thread::get_id() != owner) return false;
    // Recorded before fill runs, so result_type is the kind that the time function passed in.
    before.push_back({key, args.type(), result.type(), 0});
    fill(result);
    return supply_whole;
  }
  void OnAfterCall(std::string& key, Variant& args, Variant& result) override {
    if (std::this_thread::get_id() != owner) return;
    after.push_back({key, args.type(), result.type(),
                     result.type() == Variant::kInteger ? result.AsInteger() : 0});
    result = Variant(int64_t{12345});  // must not reach the caller
  }

  bool supply_whole = false;
  std::function<void(Variant&)> fill = [](Variant&) {};
  std::vector<Call> before;
  std::vector<Call> after;

 private:
  // Taken when the fixture is made, on the thread that runs the test. The vectors are touched on
  // that thread alone and so need no lock.
  const std::thread::id owner = std::this_thread::get_id();
};

class TimeHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger reads the time while it is being made, and a fault report of that read
    // would need the logger: make it before a hook can answer.
    ASSERT_NE(base::log::GetLogger(), nullptr);
    ASSERT_EQ(SetHookRegistryForTesting(&registry), nullptr);
  }
  // Removal comes before the registry member is destroyed; a later time call would otherwise reach
  // a dead object.
  void TearDown() override { EXPECT_EQ(SetHookRegistryForTesting(nullptr), &registry); }

  RecordingRegistry registry;
};

TEST_F(TimeHookTest, WholeResultFromHookIsReturnedWithoutAfterCall) {
  registry.supply_whole = true;
  registry.fill = [](Variant& result) { result = Variant(int64_t{5000}); };
  // The hook's 5000 comes back as it stands, neither scaled to seconds nor added to the clock.
  EXPECT_EQ(GetTimestamp(), 5000u);
  EXPECT_EQ(GetTimestampMsec(), 5000u);
  ASSERT_EQ(registry.before.size(), 2u);
  EXPECT_EQ(registry.before[0].key, "UTIL_TIME::GetTimestamp");
  EXPECT_EQ(registry.before[1].key, "UTIL_TIME::GetTimestampMsec");
  for (const auto& call : registry.before) {
    EXPECT_EQ(call.args_type, Variant::kNull);
    EXPECT_EQ(call.result_type, Variant::kNull);
  }
  EXPECT_TRUE(registry.after.empty());
}

TEST_F(TimeHookTest, WholeResultOfWrongKindGivesZeroAndAFault) {
  registry.supply_whole = true;
  registry.fill = [](Variant& result) { result = Variant::String("soon"); };
  auto capture = test_support::LogCapture::OfThisThread();
  // The fault report reads the time again, inside the hooked call: that read is not hooked,
  // or the report would fault and report again without end.
  EXPECT_EQ(GetTimestamp(), 0u);
  EXPECT_EQ(registry.before.size(), 1u);
  const std::vector<base::log::LogInfo> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].function, "AsUint64");
  // Searching backward from position 0 tests for a prefix, which must match the text that
  // Variant::AsUint64 logs.
  EXPECT_EQ(records[0].message.rfind("This not a interger! content = Variant[", 0), 0u)
      << records[0].message;
}

TEST_F(TimeHookTest, IntegerResultShiftsTheClockAndAfterCallSeesTheValue) {
  registry.fill = [](Variant& result) { result = Variant(int64_t{-1500}); };
  const uint64_t before = ClockMsec();
  const uint64_t msec = GetTimestampMsec();
  // The shift is added after the clock is cut to seconds: at 10200 ms this gives 10 - 1 = 9,
  // though the shifted milliseconds are 8700.
  const uint64_t sec = GetTimestamp();
  const uint64_t after = ClockMsec();
  EXPECT_GE(msec, before - 1500);
  EXPECT_LE(msec, after - 1500);
  // -1500 ms is -1 s once truncated toward zero.
  EXPECT_GE(sec, before / 1000 - 1);
  EXPECT_LE(sec, after / 1000 - 1);
  ASSERT_EQ(registry.after.size(), 2u);
  EXPECT_EQ(registry.after[0].key, "UTIL_TIME::GetTimestampMsec");
  EXPECT_EQ(registry.after[0].args_type, Variant::kNull);
  EXPECT_EQ(registry.after[0].result_type, Variant::kInteger);
  EXPECT_EQ(registry.after[0].result_value, static_cast<int64_t>(msec));
  EXPECT_EQ(registry.after[1].key, "UTIL_TIME::GetTimestamp");
  EXPECT_EQ(registry.after[1].result_value, static_cast<int64_t>(sec));
}

TEST_F(TimeHookTest, OnlyAnIntegerResultShifts) {
  // A shift of -100000000 ms is more than a day, so one taken from these results would fall far
  // outside the bounds. The first fill is a Number, which AsInteger would convert; the time
  // functions test the kind and take kInteger alone.
  const std::function<void(Variant&)> fills[] = {
      [](Variant& result) { result = Variant::Number(-100000000.0); },
      [](Variant& result) { result = Variant::String("-100000000"); },
      [](Variant&) {},
  };
  for (const auto& fill : fills) {
    registry.fill = fill;
    const uint64_t before = ClockMsec();
    const uint64_t msec = GetTimestampMsec();
    const uint64_t after = ClockMsec();
    EXPECT_GE(msec, before);
    EXPECT_LE(msec, after);
  }
}

}  // namespace
}  // namespace util
