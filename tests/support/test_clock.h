// A wall clock that tests set by hand through the time hook registry, and the times of a
// calendar date at UTC+8 to set it to.
#ifndef TESTS_SUPPORT_TEST_CLOCK_H_
#define TESTS_SUPPORT_TEST_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "util/time.h"
#include "util/variant.h"

namespace base::log {

// While it lives, GetTimestamp and GetTimestampMsec on every thread return the time it holds.
// One per process at a time.
class TestClock : public util::HookRegistry {
 public:
  explicit TestClock(uint64_t msec) : msec(msec) {
    previous = util::SetHookRegistryForTesting(this);
  }
  ~TestClock() override { util::SetHookRegistryForTesting(previous); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void SetMsec(uint64_t value) { msec.store(value); }

  bool OnBeforeCall(std::string& key, util::Variant&, util::Variant& result) override {
    uint64_t now = msec.load();
    result =
        util::Variant(static_cast<int64_t>(key == "UTIL_TIME::GetTimestamp" ? now / 1000 : now));
    return true;
  }
  void OnAfterCall(std::string&, util::Variant&, util::Variant&) override {}

 private:
  std::atomic<uint64_t> msec;
  util::HookRegistry* previous = nullptr;
};

// Milliseconds since the epoch of a time at UTC+8.
inline uint64_t Utc8Msec(int year, int month, int day, int hour, int minute, int second, int msec) {
  // Days from the civil date (proleptic Gregorian), as in Howard Hinnant's algorithm.
  int y = month <= 2 ? year - 1 : year;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - 8 * 3600;
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(msec);
}

}  // namespace base::log

#endif  // TESTS_SUPPORT_TEST_CLOCK_H_
