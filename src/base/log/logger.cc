#include "base/log/logger.h"

namespace base::log {

// Until the logger itself lands, statements find no logger and are dropped.
Logger* GetLogger() { return nullptr; }

}  // namespace base::log
