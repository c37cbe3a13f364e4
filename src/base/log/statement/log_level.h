// The seven log levels, by name and number, and the eight-character text that a record's line
// shows for each. A record passes when its level is at most the logger's current level, so 1
// (a fault) always passes and 7 (debug) only at the most verbose setting. The logger's
// interface takes levels as int32_t numbers: a LogLevel converts to its number, and a number
// outside 1 to 7 is no level.
#ifndef SRC_BASE_LOG_STATEMENT_LOG_LEVEL_H_
#define SRC_BASE_LOG_STATEMENT_LOG_LEVEL_H_

#include <cstdint>

namespace base::log {

enum LogLevel : int32_t {
  kFault = 1,
  kCrError = 2,
  kError = 3,
  kWarning = 4,
  kCritical = 5,
  kInfo = 6,
  kDebug = 7,
};

// Levels 1 to 7 and their eight-character names; entries 0 and 8 are empty.
inline constexpr const char* kLogLevelNames[9] = {
    "", "fault   ", "cr_error", "error   ", "warning ", "critical", "info    ", "debug   ", ""};

}  // namespace base::log

#endif  // SRC_BASE_LOG_STATEMENT_LOG_LEVEL_H_
