// CheckConfig: the four thresholds, in milliseconds, that the looper and message checkers of
// the watchdog work with, and the floors below which no checker goes. A plain value type; a
// checker owns its own copy and reads it on several threads under its own lock.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_CHECK_CONFIG_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_CHECK_CONFIG_H_

#include <cstdint>

namespace base::threading {

inline constexpr uint64_t kDefaultMessageOverdueMs = 200;
inline constexpr uint64_t kDefaultLooperOverdueMs = 200;
inline constexpr uint64_t kDefaultCheckIntervalMs = 200;
inline constexpr uint64_t kDefaultSevereOverdueMs = 5000;

inline constexpr uint64_t kMinMessageOverdueMs = 200;
inline constexpr uint64_t kMinLooperOverdueMs = 200;
inline constexpr uint64_t kMinCheckIntervalMs = 100;
inline constexpr uint64_t kMinSevereOverdueMs = 5000;

struct CheckConfig {
  // A message that runs longer than this is overdue.
  uint64_t message_overdue_ms = kDefaultMessageOverdueMs;
  // How long a ping may wait beyond the check interval before its looper counts as late.
  uint64_t looper_overdue_ms = kDefaultLooperOverdueMs;
  // Delay of the ping after a cycle begins; a delayed start waits three of these.
  uint64_t check_interval_ms = kDefaultCheckIntervalMs;
  // How long a ping may wait beyond the check interval before its looper counts as severely
  // late.
  uint64_t severe_overdue_ms = kDefaultSevereOverdueMs;
};

// Raises every value of config below its floor to the floor. There is no upper bound.
void ApplyCheckConfigFloors(CheckConfig& config);

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_CHECK_CONFIG_H_
