#include "base/core/threading/watchdog/check_config.h"

#include <algorithm>

namespace base::threading {

void ApplyCheckConfigFloors(CheckConfig& config) {
  config.check_interval_ms = std::max(config.check_interval_ms, kMinCheckIntervalMs);
  config.looper_overdue_ms = std::max(config.looper_overdue_ms, kMinLooperOverdueMs);
  config.message_overdue_ms = std::max(config.message_overdue_ms, kMinMessageOverdueMs);
  config.severe_overdue_ms = std::max(config.severe_overdue_ms, kMinSevereOverdueMs);
}

}  // namespace base::threading
