// The logger: the one process-wide object that receives every log record. Its caller-side
// half (PrintLog) runs on the thread that logged: level test, filters, optional echo to the
// console and the debugger output, then a queued task. Its worker half runs on the logger's
// own thread "base.log" and writes hourly log files through a cache. Settings that touch
// files are posted to the worker, so all file work happens on that one thread.
//
// GetLogger creates the logger on first use; it is never destroyed.
#ifndef SRC_BASE_LOG_LOGGER_H_
#define SRC_BASE_LOG_LOGGER_H_

#include <cstdint>
#include <functional>
#include <string>

namespace base::log {

// One record: shared by PrintLog and the worker's task.
struct LogInfo {
  std::string tag;
  std::string file;
  int32_t line = 0;
  std::string function;
  std::string message;
  // Exactly 8 characters: the logging thread's id, left-aligned, blank-padded.
  std::string thread_id;
  int32_t level = 6;
};

// Levels 1 to 7 and their eight-character names; entries 0 and 8 are empty.
inline constexpr const char* kLogLevelNames[9] = {
    "", "fault   ", "cr_error", "error   ", "warning ", "critical", "info    ", "debug   ", ""};

// Returns true to drop the record; may set the replacement text for its message. Worker only.
using LogProcessInterceptor = std::function<bool(const LogInfo&, std::string& replacement)>;
// Returns true to drop the record. Called on the logging thread under the settings mutex.
using LogFilter = std::function<bool(const LogInfo&)>;

class Logger {
 public:
  virtual ~Logger() = default;

  // Takes effect once the worker has run the change; levels outside 1 to 7 are ignored.
  virtual void SetLogLevel(int32_t level) = 0;
  virtual int32_t GetLogLevel() = 0;
  // Echo each passing record to standard output and the debugger output; at once.
  virtual void SetConsoleOutput(bool on) = 0;
  // Queues one record for the worker. Any thread.
  virtual void PrintLog(std::string&& tag, std::string&& file, int32_t line, std::string&& function,
                        int32_t level, std::string&& message) = 0;
  // UTF-8 directory of the log files, applied on the worker; null is ignored, the empty text
  // stops file output.
  virtual void SetLogDir(const char* dir) = 0;
  virtual std::string GetLogDir() = 0;
  virtual void AddLogProcessInterceptorFunction(LogProcessInterceptor interceptor) = 0;
  // Added at once; filters run in the order added.
  virtual void AddLogFilterFunction(LogFilter filter) = 0;
  // Write-out threshold of the in-memory buffer used when there is no cache; at once.
  virtual void SetBufferFlushSize(uint64_t bytes) = 0;
  // File-name prefix for files opened from now on; null is ignored.
  virtual void SetLogPrefix(const char* prefix) = 0;
  virtual void SetUseMmapCache(bool use) = 0;
  virtual void SetEncrypt(bool encrypt) = 0;
  // Writes the cache or buffer out to the open file and waits for that, at most 3 seconds.
  virtual void Flush() = 0;
  virtual void Init() = 0;
  virtual void UnInit() = 0;
};

// The process-wide logger, created on first use; null only when logging is switched off or
// the logger could not be created. Any thread.
Logger* GetLogger();

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_H_
