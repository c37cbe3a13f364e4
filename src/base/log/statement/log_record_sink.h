// LogRecordSink: where the process's log statements leave their records. The statements know
// no logger: a program that has one (the module, or a test or benchmark through its support
// library) links the logger's wiring, which registers a sink that leads to the process's
// logger before any statement runs. While no sink is registered, GetLogLevel answers
// kLevelWithoutLogger and every statement is dropped.
//
// A sink is a table of three functions; the table and the functions live as long as the
// program. Registering takes effect for the statements that read the sink after it, on every
// thread.
#ifndef SRC_BASE_LOG_STATEMENT_LOG_RECORD_SINK_H_
#define SRC_BASE_LOG_STATEMENT_LOG_RECORD_SINK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log/statement/log_level.h"

namespace base::log {

struct LogLineBuffer;

// The level that statements test against while no logger takes their records: every level
// passes, so that a statement is built and handed on as it would be to a logger.
inline constexpr int32_t kLevelWithoutLogger = kDebug;

struct LogRecordSink {
  // The current level of the logger behind the sink, or kLevelWithoutLogger while there is
  // none; a call may create the logger. Any thread.
  int32_t (*level)() = nullptr;
  // Takes one record of a level from 1 to 7. Runs on the thread that logged.
  void (*print)(std::string&& tag, std::string&& file, int32_t line, std::string&& function,
                int32_t level, std::string&& text) = nullptr;
  // Takes the record of a log site's statement, of a level from 1 to 7, whose text is in the
  // calling thread's buffer; leaves the buffer empty. Runs on the thread that ran the
  // statement.
  void (*print_statement)(std::string_view file, int32_t line, std::string_view function,
                          int32_t level, LogLineBuffer& buffer) = nullptr;
};

// Makes sink, whose three functions are all set, the one that statements reach from now on;
// null leaves statements without one. Any thread.
void SetLogRecordSink(const LogRecordSink* sink);

// The sink that statements reach, or null. Any thread.
const LogRecordSink* GetLogRecordSink();

}  // namespace base::log

#endif  // SRC_BASE_LOG_STATEMENT_LOG_RECORD_SINK_H_
