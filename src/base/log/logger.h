// The logger: the one process-wide object that receives every log record. Its caller-side
// half (PrintLog) runs on the thread that logged: level test, filters, optional echo to the
// console and the debugger output, then a queued task. Its worker half runs on the logger's
// own thread "base.log" and writes hourly log files through a cache. Settings that touch
// files are posted to the worker, so all file work happens on that one thread.
//
// GetLogger creates the logger on first use; it is never destroyed.
#ifndef SRC_BASE_LOG_LOGGER_H_
#define SRC_BASE_LOG_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/log_level.h"  // LogLevel and kLogLevelNames, the levels' names
#include "base/log/log_task_queue.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "util/time.h"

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

class LogMmapBuffer;
class LogRecordEncoder;

// The logger. The caller-side operations run on any thread; the file work (the part of every
// setting that touches files, WriteRecord and what it calls) runs on the worker thread only.
// Created by GetLogger for the process; tests may make their own instances, each with its own
// worker. Destruction stops and joins the worker, so it must not happen on the worker.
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
  // Test access to operations of the worker half; defined by the tests that use it.
  friend class LoggerImplTestPeer;

  // Queues one record that has passed the level test and the filters: its texts are copied
  // behind its list entry in the worker queue's memory. Any thread.
  void PostRecord(std::string_view tag, std::string_view file, int32_t line,
                  std::string_view function, int32_t level, std::string_view message,
                  uint32_t thread);
  // The directory as the worker last stored it. Any thread.
  std::string CurrentDir();

  // The worker half, in logger_worker.cc but for WriteQueuedRecord. All of these run on the
  // worker thread only (or, once the worker has ended, on the thread that stopped it); the
  // thread-safety analysis has no way to state that, so the fields they alone use say "worker
  // only" in comments.

  // Fills queued_record from a queued record and writes it; first, when the queue dropped
  // records while the worker was stuck, queues a level-1 record that says how many.
  void WriteQueuedRecord(const RecordEntry& record);
  // Drops the record without a directory; otherwise rotates the hourly file, runs the
  // interceptors, encodes the record into the cache or memory_buffer and writes out at the
  // thresholds (at once for level 1).
  void WriteRecord(const std::shared_ptr<LogInfo>& info);
  // Opens the log file at path for appending and, when the cache is on, the cache. Nothing
  // without a directory or with a file already open.
  void Open(std::string path);
  // Opens the log file at path for appending, unbuffered, keeping other writers out. Returns
  // null on failure; a file refused under that name is said by ReportRefusal.
  std::FILE* OpenLogStream(const std::string& path);
  // After a failed open of path, which what names ("log file", "log cache"): when the open
  // refused what stands under that name (a FIFO, a link, another user's file), says so in a
  // level-1 record, once: not again for path until a file has been taken under it. Returns
  // whether the open refused a file.
  bool ReportRefusal(const char* what, const std::string& path);
  // Writes out and closes the file, drops the cache and the in-memory buffer (saying so in a
  // level-1 record when that drops records), restarts the encoding stream.
  void Close();
  // Copies memory_buffer, then the cache, to the open file: memory_buffer holds records stored
  // before the cache was attached. What could not be written stays for the next write-out.
  // Nothing without an open file.
  void WriteOut();
  // Stores a new directory (unless it names the current one) and reopens there.
  void ApplyLogDir(std::string dir);
  // "<prefix>_YYYYMMDDHH.log" for the hour of fields.
  std::string BuildLogFileName(const util::CalendarFields& fields);
  // The directory joined with the current hour's file name.
  std::string BuildLogFilePath();
  // Appends a cache left by an earlier run to the log file of the hour it was last written
  // in, when that file exists and is not the current one; otherwise its data stays for the
  // current file. Only the leading whole records are kept, and of those only what can follow
  // the end of the file they go to: bytes the file already ends with (a write-out that a crash
  // cut short) are not written again, and records that continue a deflate stream the file no
  // longer ends with are left out up to the next stream start. Each kind of left-out data is
  // reported in one level-1 record. When the other hour's file does not take the data, the
  // cache is detached, keeping its data, and tried again later.
  void RecoverMmapCache(const std::string& cache_path);
  // Builds one record's header (7 characters) and body from its line.
  void EncodeRecord(const LogInfo& info, std::string& body, std::string& header);
  // Stores one encoded record in the cache, or in memory_buffer without one, writing out
  // first when it would not fit. Returns false, storing nothing, when it still does not fit.
  bool StoreRecord(const std::string& record);
  // Maps the cache file and attaches it behind the open file; on failure records go to
  // memory_buffer and another try is scheduled.
  void AttachCache();
  // Schedules another try at the cache, each one after twice the delay of the one before.
  void ScheduleCacheRetry();
  // Closes the cache, whose file keeps its data, and schedules another try.
  void DetachCacheForRetry();
  // Whether a try at the cache is due: one failed, the file is open, and its delay has passed.
  bool CacheRetryDue();
  // Whether automatic write-outs wait for a cache that is about to be tried again.
  bool AwaitingCache() const;
  // Writes the cache's data behind cache_done to the open file. Returns true when all of it is
  // there, the cache then emptied.
  bool WriteOutCache();
  // The cache's data has all reached a file (or was left out): marks the cache file as
  // written now, so that a later recovery can tell whether a log file changed after it, and
  // empties the cache.
  void CacheWrittenOut();
  // Writes data, which begins with a whole record, to the open file and returns the bytes
  // written: when the file takes only part, whole records only, the cut one taken back off the
  // file. Progress reports the records dropped meanwhile.
  size_t WriteToLogFile(std::string_view data);
  // Restarts the stream after a record that was not stored, and counts it for ReportDrops.
  void DropRecord(const char* why);
  // Says in one level-1 record how many records were dropped since the last report, and why
  // the first of them was: called when the file takes writes again, and when it is closed.
  void ReportDrops();
  // Bytes memory_buffer may hold: what a file that takes writes never makes it exceed.
  uint64_t MemoryBufferLimit() const;

  // See LogSettings for what guards each of its fields.
  std::unique_ptr<LogSettings> settings;
  std::FILE* log_file = nullptr;  // worker only
  std::atomic<bool> console_output = false;
  std::string memory_buffer;  // worker only
  std::atomic<uint64_t> buffer_flush_size = 10240;
  std::unique_ptr<LogMmapBuffer> mmap_buffer;       // worker only
  std::string log_file_path;                        // worker only
  std::vector<LogProcessInterceptor> interceptors;  // worker only
  std::vector<LogFilter> filters GUARDED_BY(settings_mutex);
  // Whether filters is non-empty; written under settings_mutex, so that a record needs the
  // mutex only when there are filters to run.
  std::atomic<bool> has_filters = false;
  // The record the worker hands to WriteRecord, refilled for each queued record so that its
  // strings keep their capacity. Worker only.
  std::shared_ptr<LogInfo> queued_record = std::make_shared<LogInfo>();
  LogTaskQueue task_queue;
  RecursiveMutex settings_mutex;
  std::atomic<bool> started = false;
  util::CalendarFields file_hour;  // worker only
  // The deflate stream shared by consecutive records, the first-record mark and the count of
  // bytes since the stream's last restart. Worker only.
  std::unique_ptr<LogRecordEncoder> encoder;
  // The line, body, header and whole of the record being encoded, kept from record to record
  // for their storage. Worker only.
  std::string encoded_line;
  std::string encoded_body;
  std::string encoded_header;
  std::string encoded_record;
  std::atomic<bool> encrypt = true;
  // The cipher's key and IV texts; their characters are the key and IV bytes. Worker only.
  std::string encrypt_key;
  std::string encrypt_iv;
  // The fields below are the worker's only.
  // Bytes at the front of the cache's data that the open file already holds or that recovery
  // left out: write-outs start behind them, and the cache's data itself is never rewritten.
  uint64_t cache_done = 0;
  std::string cache_path;  // of the attached cache
  // Whether this logger has written to the open file since opening it.
  bool file_written = false;
  // A failed cache attach is tried again after retry_delay_msec from its last try.
  bool cache_retry_pending = false;
  uint64_t cache_retry_last_msec = 0;
  uint64_t cache_retry_delay_msec = 0;
  // Records dropped since the file last took writes, and why the first of them was.
  uint64_t dropped_records = 0;
  const char* drop_reason = nullptr;
  // The path whose refusal was said last; empty once a file has been taken under it.
  std::string refusal_reported;
};

// The thread id column of a record: the last 8 decimal digits of id, left-aligned in 8 blanks.
std::string ThreadIdText(uint32_t id);

// The process-wide logger, created on first use; null only when logging is switched off or
// the logger could not be created. Any thread.
Logger* GetLogger();

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_H_
