// The log line: one record (LogInfo) as one text line of fixed-width columns separated by
// "|": time at UTC+8, level name, process id, thread id, file:line, function, an optional
// [tag] and the message, ending in a line feed. The same line is echoed to the console by
// PrintLog on the logging thread and encoded into the log file by the worker. Stateless
// apart from the process id text made once; callable on any thread.
#ifndef SRC_BASE_LOG_LOGGER_LOG_LINE_FORMAT_H_
#define SRC_BASE_LOG_LOGGER_LOG_LINE_FORMAT_H_

#include <cstdint>
#include <string>

#include "base/log/logger/logger.h"

namespace base::log {

// Width of the time column: "YYYY/MM/DD HH:MM:SS.mmm".
inline constexpr size_t kLogTimeWidth = 23;
// Width of the file:line column.
inline constexpr size_t kFileLineWidth = 30;

// The record's line, taking the current time for its time column. A level outside 1 to 7
// shows as eight blanks.
std::string FormatLogLine(const LogInfo& info);
// The same line written into *line, whose storage is kept for the next one.
void FormatLogLine(const LogInfo& info, std::string* line);

// Writes exactly 23 characters of the current time at UTC+8 to out; no terminator.
void FormatLogTime(char* out);

// Writes file + ":" + line into the 30-character field at out (already blank), keeping the
// first 3 and the last 24 characters with "..." between when it is longer than 30.
void FormatFileLine(char* out, const std::string& file, int32_t line);

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_LOG_LINE_FORMAT_H_
