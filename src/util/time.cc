#include "util/time.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace util {
namespace {

// Read without a lock on every call; acquire pairs with the release in
// SetHookRegistryForTesting so that a registry installed on one thread is seen whole on another.
std::atomic<HookRegistry*> g_hook_registry{nullptr};

// The system clock in 100-nanosecond units since 1970-01-01 00:00:00 UTC.
uint64_t ReadClock100ns() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto units =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<uint64_t>(units);
}

// Set while this thread runs a hook or reports a fault of a hooked call. Logging reads the
// time as well, so a time call nested in that section would run the hooks again, and a
// hook's faulty result would report itself without end; nested calls read the clock only.
thread_local bool t_in_hooked_call = false;

class HookedCallScope {
 public:
  HookedCallScope() { t_in_hooked_call = true; }
  ~HookedCallScope() { t_in_hooked_call = false; }
  HookedCallScope(const HookedCallScope&) = delete;
  HookedCallScope& operator=(const HookedCallScope&) = delete;
};

// The shared protocol of both timestamp functions: divisor turns clock units into the
// result's unit, and offset_divisor turns the hook's milliseconds into it.
uint64_t HookedTimestamp(const char* name, uint64_t divisor, int64_t offset_divisor) {
  Variant result;
  HookRegistry* registry = t_in_hooked_call ? nullptr : GetHookRegistry();
  int64_t offset = 0;
  if (registry != nullptr) {
    HookedCallScope scope;
    std::string key = std::string("UTIL_TIME::") + name;
    Variant args;
    if (registry->OnBeforeCall(key, args, result)) return result.AsUint64();
    if (result.type() == Variant::kInteger) offset = result.AsInteger() / offset_divisor;
  }
  // Unsigned arithmetic: a negative offset larger than the clock wraps instead of being
  // undefined.
  const uint64_t value = ReadClock100ns() / divisor + static_cast<uint64_t>(offset);
  if (registry != nullptr) {
    HookedCallScope scope;
    std::string key = std::string("UTIL_TIME::") + name;
    Variant args;
    Variant after(static_cast<int64_t>(value));
    registry->OnAfterCall(key, args, after);
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Division and remainder rounding toward negative infinity, for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

uint64_t GetTimestamp() { return HookedTimestamp("GetTimestamp", 10'000'000, 1000); }

uint64_t GetTimestampMsec() { return HookedTimestamp("GetTimestampMsec", 10'000, 1); }

namespace {

CalendarFields ComputeCalendar(int64_t seconds) {
  constexpr int64_t kUtc8Offset = 28800;
  constexpr int64_t kSecondsPerDay = 86400;
  // Keeps the shift itself defined for inputs at the top of the range.
  if (seconds > std::numeric_limits<int64_t>::max() - kUtc8Offset) {
    seconds = std::numeric_limits<int64_t>::max() - kUtc8Offset;
  }
  const int64_t local = seconds + kUtc8Offset;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t second_of_day = FloorMod(local, kSecondsPerDay);

  // Civil date from the day count (days since 1970-01-01, era of 400 years).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  CalendarFields fields;
  fields.second = static_cast<int32_t>(second_of_day % 60);
  fields.minute = static_cast<int32_t>(second_of_day / 60 % 60);
  fields.hour = static_cast<int32_t>(second_of_day / 3600);
  fields.day = static_cast<int32_t>(day);
  fields.month = static_cast<int32_t>(month);
  fields.year = static_cast<int32_t>(year);
  // 1970-01-01 was a Thursday.
  fields.weekday = static_cast<int32_t>(FloorMod(days + 4, 7));
  fields.yearday = static_cast<int32_t>(days - DaysFromCivil(year, 1, 1));
  fields.dst = 0;
  return fields;
}

}  // namespace

CalendarFields ToCalendar(int64_t seconds) {
  // The log worker asks twice a record for the same second, or nearly so.
  thread_local int64_t last_seconds = 0;
  thread_local CalendarFields last_fields = ComputeCalendar(0);
  if (seconds != last_seconds) {
    last_fields = ComputeCalendar(seconds);
    last_seconds = seconds;
  }
  return last_fields;
}

HookRegistry* GetHookRegistry() { return g_hook_registry.load(std::memory_order_acquire); }

HookRegistry* SetHookRegistryForTesting(HookRegistry* registry) {
  return g_hook_registry.exchange(registry, std::memory_order_acq_rel);
}

}  // namespace util
