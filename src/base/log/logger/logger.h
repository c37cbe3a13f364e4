// The logger: the one process-wide object that receives every log record. Its caller-side
// half (PrintLog) runs on the thread that logged: level test, filters, optional echo to the
// console and the debugger output, then a queued task. Its worker half runs on the logger's
// own thread "base.log" and writes hourly log files through a cache. Settings that touch
// files are posted to the worker, so all file work happens on that one thread.
//
// GetLogger creates the logger on first use; it is never destroyed. Log statements reach it
// through the sink that the logger's wiring (logger_wiring.cc) registers in programs that
// link it.
#ifndef SRC_BASE_LOG_LOGGER_LOGGER_H_
#define SRC_BASE_LOG_LOGGER_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/logger/log_task_queue.h"
#include "base/log/statement/log_level.h"  // LogLevel and kLogLevelNames, the levels' names
#include "base/log/statement/log_record_sink.h"
#include "base/log/statement/log_statement.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base::log {

struct LogLineBuffer;

// One record: shared by PrintLog and the worker's task.
struct LogInfo {
  std::string tag;
  std::string file;
  int32_t line = 0;
  std::string function;
  std::string message;
  // Exactly 8 characters: the logging thread's id, left-aligned, blank-padded.
  std::string thread_id;
  int32_t level = kInfo;
};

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
  // Added on the worker; an empty function is ignored.
  virtual void AddLogProcessInterceptorFunction(LogProcessInterceptor interceptor) = 0;
  // Added at once; filters run in the order added. An empty function is ignored.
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
  // The AES key text (32 upper-case hexadecimal characters) and IV text (16) of records
  // encoded from now on; applied on the worker. Returns false, changing nothing, for texts of
  // another form.
  virtual bool SetEncryptKey(const char* key, const char* iv) = 0;
  // PrintLog for a log statement, with an empty tag and the text held in the calling thread's
  // buffer, which is emptied before anything that could log again on this thread runs. This
  // form takes the text out and calls PrintLog; a logger may queue the record without making
  // the strings. Runs on the thread that ran the statement. Declared after the operations
  // above so that their places in the table of virtual functions stay where code built
  // against that order expects them.
  virtual void PrintStatement(std::string_view file, int32_t line, std::string_view function,
                              int32_t level, LogLineBuffer& buffer);
};

// The logger's settings; made by GetLogger with the built-in values. The settings_mutex named
// here is the logger's, which the thread-safety analysis cannot name from this struct, so
// comments say what guards each field.
struct LogSettings {
  // Written on the worker under settings_mutex; the worker reads it without the mutex, any
  // other thread with it.
  std::string dir;
  std::string prefix = "zdr";  // worker only
  bool use_mmap_cache = true;  // under settings_mutex
  // Written under settings_mutex; only 1 to 7 are stored. Read without the mutex: an atomic
  // read sees every write that happened before it, as a read under the mutex would, and
  // keeps the level test of every log site off the mutex.
  std::atomic<int32_t> level = kInfo;
};

class LoggerWorker;

// The logger. The caller-side operations run on any thread; the file work (the part of every
// setting that touches files, and the writing of every record) is the worker half's, a
// LoggerWorker that runs on the worker thread only. Created by GetLogger for the process;
// tests may make their own instances, each with its own worker. Destruction stops and joins
// the worker, so it must not happen on the worker.
class LoggerImpl : public Logger {
 public:
  // Starts the worker (Init). When the worker cannot be created the logger stays stopped.
  explicit LoggerImpl(std::unique_ptr<LogSettings> settings);
  ~LoggerImpl() override;

  LoggerImpl(const LoggerImpl&) = delete;
  LoggerImpl& operator=(const LoggerImpl&) = delete;

  void SetLogLevel(int32_t level) override;
  int32_t GetLogLevel() override;
  void SetConsoleOutput(bool on) override;
  void PrintLog(std::string&& tag, std::string&& file, int32_t line, std::string&& function,
                int32_t level, std::string&& message) override;
  void SetLogDir(const char* dir) override;
  std::string GetLogDir() override;
  void AddLogProcessInterceptorFunction(LogProcessInterceptor interceptor) override;
  void AddLogFilterFunction(LogFilter filter) override;
  void SetBufferFlushSize(uint64_t bytes) override;
  void SetLogPrefix(const char* prefix) override;
  void SetUseMmapCache(bool use) override;
  void SetEncrypt(bool encrypt) override;
  // Returns after the write-out, or after 3 seconds when the worker does not get to it (a
  // stopped logger, or a call from a task on the worker).
  void Flush() override;
  // Starts the worker; nothing when started. When the worker cannot be created the logger
  // stays stopped and a later Init tries again.
  void Init() override;
  // Stops the worker after it has run every queued task, then closes the file. Nothing when
  // stopped. Called from a task on the worker it cannot wait for the worker: the tasks queued
  // before it still run, the file is closed when they have, and the thread is joined later.
  void UnInit() override;
  bool SetEncryptKey(const char* key, const char* iv) override;
  void PrintStatement(std::string_view file, int32_t line, std::string_view function, int32_t level,
                      LogLineBuffer& buffer) override;

  // Whether the worker is running (Init succeeded and no UnInit since). Any thread.
  bool IsStarted() const { return started.load(); }
  // The bytes of the records and tasks waiting for the worker. Any thread.
  size_t QueuedBytesForTesting() const { return task_queue.QueuedBytesForTesting(); }

 private:
  class RecordEntry;
  // The worker half reads the settings, the write-out threshold and the encryption switch, and
  // sends its reports through this logger.
  friend class LoggerWorker;
  // Test access to the worker half; defined by the tests that use it.
  friend class LoggerImplTestPeer;

  // Queues one record that has passed the level test and the filters: its texts are copied
  // behind its list entry in the worker queue's memory. Any thread.
  void PostRecord(std::string_view tag, std::string_view file, int32_t line,
                  std::string_view function, int32_t level, std::string_view message,
                  uint32_t thread);
  // The directory as the worker last stored it. Any thread.
  std::string CurrentDir();
  // Hands a queued record to the worker half; first, when the queue dropped records while the
  // worker was stuck, queues a level-1 record that says how many. Worker thread.
  void WriteQueuedRecord(const RecordEntry& record);
  // The worker half, for the worker thread only, or, once the worker has ended, for the thread
  // that stopped it: nothing of it is locked. A debug build stops the process when it is
  // reached anywhere else.
  LoggerWorker& Worker();

  // See LogSettings for what guards each of its fields.
  std::unique_ptr<LogSettings> settings;
  std::atomic<bool> console_output = false;
  std::atomic<uint64_t> buffer_flush_size = 10240;
  std::vector<LogFilter> filters GUARDED_BY(settings_mutex);
  // Whether filters is non-empty; written under settings_mutex, so that a record needs the
  // mutex only when there are filters to run.
  std::atomic<bool> has_filters = false;
  // Made with the logger, before its worker starts; reached only through Worker. Declared
  // before task_queue, so that it outlives the queue, whose tasks use it.
  std::unique_ptr<LoggerWorker> worker_half;
  LogTaskQueue task_queue;
  RecursiveMutex settings_mutex;
  std::atomic<bool> started = false;
  std::atomic<bool> encrypt = true;
};

// The thread id column of a record: the last 8 decimal digits of id, left-aligned in 8 blanks.
std::string ThreadIdText(uint32_t id);

// The process-wide logger, created on first use; null only when logging is switched off or
// the logger could not be created. Any thread.
Logger* GetLogger();

// The sink through which log statements reach the process-wide logger, which its first use
// creates: what the logger's wiring registers. Without a logger its level is
// kLevelWithoutLogger and it drops every record.
extern const LogRecordSink kProcessLoggerSink;

namespace internal {

// A sink that hands statements to logger's PrintLog.
LogSink LoggerSink(Logger* logger);

}  // namespace internal
}  // namespace base::log

// A statement whose record goes to logger (a Logger*), whether or not it is the process's
// logger, carrying the given file base name and line.
#define BASE_LOG_TO_INTERNAL(logger, level, file, line)                                    \
  ::base::log::__logwriter((level), std::string(file), (line),                             \
                           std::string(::base::log::internal::SiteFunctionName(__func__)), \
                           ::base::log::internal::LoggerSink(logger))

// A statement of the given level whose record goes to logger (a Logger*), whether or not it is
// the process's logger: for a logger's reports about its own files, which belong in them. The
// logger's PrintLog tests the level, and queues the record like any other.
#define BASE_LOG_TO(logger, level) \
  BASE_LOG_TO_INTERNAL(logger, level, ::base::log::internal::SiteFileName(__FILE__), __LINE__)

// BASE_LOG_TO for a site whose file and line are fixed, as BASE_LOG_SITE.
#define BASE_LOG_TO_SITE(logger, level, site) \
  BASE_LOG_TO_INTERNAL(logger, level, (site).file, (site).line)

#endif  // SRC_BASE_LOG_LOGGER_LOGGER_H_
