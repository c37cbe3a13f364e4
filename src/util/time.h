// Time for the module: wall-clock timestamps in seconds and milliseconds since
// 1970-01-01 00:00:00 UTC, the calendar fields of a timestamp in the fixed zone UTC+8,
// whatever zone the machine is set to, and readings of the monotonic clock, by which loopers
// keep due times and the watchdog measures waits.
//
// Both timestamp functions consult an optional process-wide HookRegistry under the keys
// "UTIL_TIME::GetTimestamp" and "UTIL_TIME::GetTimestampMsec", before and after the clock is
// read. The module itself never installs one; SetHookRegistryForTesting installs one (tests use
// it to fix or shift the clock). A time call that a thread makes while it runs a hook, or while it
// reports a hook's result of the wrong kind (the report reads the time for its log line),
// reads the clock without hooks. Without a registry a call is a clock read and does not
// allocate.
//
// The monotonic readings are never hooked: they are the steady clock's own.
//
// Every function here may be called on any thread at once; an installed registry is called
// on whichever thread asks for the time.
#ifndef SRC_UTIL_TIME_H_
#define SRC_UTIL_TIME_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "util/variant.h"

namespace util {

// The fields of one instant at UTC+8, proleptic Gregorian calendar, no leap seconds.
struct CalendarFields {
  int32_t second = 0;   // 0-59
  int32_t minute = 0;   // 0-59
  int32_t hour = 0;     // 0-23
  int32_t day = 0;      // day of the month, 1-31
  int32_t month = 0;    // 1-12
  int32_t year = 0;     // the full year, e.g. 2024
  int32_t weekday = 0;  // days since Sunday, 0-6
  int32_t yearday = 0;  // days since 1 January, 0-365
  int32_t dst = 0;      // always 0
};

// Hooks around the time functions. The key names the hooked function ("UTIL_TIME::" and
// its name); args is always a null Variant.
class HookRegistry {
 public:
  virtual ~HookRegistry() = default;

  // Called with a null result before the clock is read. Returning true makes the function
  // return result read through AsUint64, unchanged and without reading the clock. Returning
  // false with an integer result shifts the clock by that many milliseconds (for
  // GetTimestamp, the shift divided by 1000 and truncated toward zero); any other result
  // shifts nothing.
  virtual bool OnBeforeCall(std::string& key, Variant& args, Variant& result) = 0;
  // Called with an integer result holding the value about to be returned, unless
  // OnBeforeCall returned true. Changes to the arguments have no effect.
  virtual void OnAfterCall(std::string& key, Variant& args, Variant& result) = 0;
};

// Seconds since the epoch, truncated.
uint64_t GetTimestamp();

// Milliseconds since the epoch, truncated.
uint64_t GetTimestampMsec();

// The calendar fields at UTC+8 of a timestamp in seconds; negative timestamps count back
// from the epoch. Exact for every instant whose year fits in 32 bits; beyond that the year
// is cut to 32 bits.
CalendarFields ToCalendar(int64_t seconds);

// The steady clock in nanoseconds since its epoch (an unspecified instant, fixed while the
// process runs): for due times and intervals, never for dates. Never goes back.
inline int64_t MonotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// MonotonicNowNs in whole milliseconds, truncated.
inline uint64_t MonotonicNowMs() { return static_cast<uint64_t>(MonotonicNowNs()) / 1'000'000; }

// The installed registry, or null.
HookRegistry* GetHookRegistry();

// Installs registry (null removes it) and returns the one it replaces. The caller keeps
// ownership and must keep a registry alive until it has been replaced and no time call that
// may have read it is still running. Meant for tests; the module never calls it.
HookRegistry* SetHookRegistryForTesting(HookRegistry* registry);

}  // namespace util

#endif  // SRC_UTIL_TIME_H_
