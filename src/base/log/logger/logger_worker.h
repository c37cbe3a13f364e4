// LoggerWorker: the worker half of the logger, everything that puts records into files. It
// keeps the hour's log file, the memory-mapped cache in front of it (attaching it, trying it
// again, recovering what an earlier run left in it) or the in-memory buffer without one, the
// encoding state and the write-outs; it checks a file before records are appended to it (one
// that a write left unfinished, one that another program cut), and reports in level-1 records
// of the logger's own what it had to leave out or drop.
//
// Owned by its LoggerImpl, made with it before the worker starts, and reached only through
// LoggerImpl::Worker: on the logger's worker thread "base.log", by the tasks the logger queues
// there, or, once the worker has ended, on the thread that stopped it. Nothing here is locked:
// this class is touched on that one thread at a time. What it shares with the caller-side half
// (the settings, the write-out threshold, the encryption switch) stays the logger's, guarded
// as LogSettings and LoggerImpl say.
#ifndef SRC_BASE_LOG_LOGGER_LOGGER_WORKER_H_
#define SRC_BASE_LOG_LOGGER_LOGGER_WORKER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/logger/logger.h"
#include "util/time.h"

namespace base::log {

struct LogFileScan;
class LogMmapBuffer;
class LogRecordEncoder;

class LoggerWorker {
 public:
  // Keeps owner, which outlives it, for the settings and for the reports about its files.
  explicit LoggerWorker(LoggerImpl& owner);
  ~LoggerWorker();

  LoggerWorker(const LoggerWorker&) = delete;
  LoggerWorker& operator=(const LoggerWorker&) = delete;

  // Fills the record kept for queued records from one record's fields, so that its strings
  // keep their capacity, and writes it (WriteRecord).
  void WriteQueuedRecord(std::string_view tag, std::string_view file, int32_t line,
                         std::string_view function, int32_t level, std::string_view message,
                         uint32_t thread);
  // Opens the log file at path for appending and, when the cache is on, the cache. Nothing
  // without a directory or with a file already open.
  void Open(std::string path);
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
  // Adds an interceptor, called for every record from the next one on, after those added
  // before it.
  void AddInterceptor(LogProcessInterceptor interceptor);
  void ClearInterceptors();
  // The key and IV texts of records encoded from now on, already checked for their form.
  void SetEncryptKey(std::string key, std::string iv);

 private:
  // Test access to the worker's state; defined by the tests that use it.
  friend class LoggerImplTestPeer;

  // Drops the record without a directory; otherwise rotates the hourly file, runs the
  // interceptors, encodes the record into the cache or memory_buffer and writes out at the
  // thresholds (at once for level 1).
  void WriteRecord(const std::shared_ptr<LogInfo>& info);
  // Opens the log file at path for appending, unbuffered, keeping other writers out. Returns
  // null on failure; a file refused under that name is said by ReportRefusal.
  std::FILE* OpenLogStream(const std::string& path);
  // After a failed open of path, which what names ("log file", "log cache"): when the open
  // refused what stands under that name (a FIFO, a link, another user's file), says so in a
  // level-1 record, once: not again for path until a file has been taken under it. Returns
  // whether the open refused a file.
  bool ReportRefusal(const char* what, const std::string& path);
  // Appends the cache at cache_path, left by an earlier run, to the log file of the hour it was
  // last written in, when that file exists and is not the current one; otherwise its data stays
  // for the current file. Only the leading whole records are kept. The file is first left
  // ending on a whole record; bytes it already ends with (a write-out that a crash cut short)
  // are not written again. Records that go on from a deflate stream follow the file's end only
  // when they are read back behind the file's last stream; otherwise they are read back behind
  // the file's earlier stream that they go on from and stored again as a stream of their own,
  // which for the current file *restreamed receives, to go to it before the cache's data from
  // cache_write_offset. Those that no stream of the file reads back are left out up to the next
  // stream start. Each kind of left-out data is reported in one level-1 record. When the other
  // hour's file does not take the data, the cache is detached, keeping its data, and tried
  // again later.
  void RecoverMmapCache(std::string* restreamed);
  // The steps of RecoverMmapCache, which itself reports what they leave out.
  //
  // Cuts the cache's data back to its leading whole records: another program or a bad disk may
  // have written anything behind a valid header. Returns the bytes cut off.
  uint64_t CutCacheToWholeRecords();
  // The log file of the hour the cache was last written in, opened, when that is another file
  // than the open one and exists; its path goes to *path. Null, leaving *path, otherwise or when
  // it does not open now: the cache's data then goes to the open file.
  std::FILE* OpenCacheHourFile(std::string* path);
  // What file, the open file or the cache's hour file, holds, read back and left ending on a
  // whole record. For the open file, records this run holds that go on from its end are
  // stored again first when another program has cut it.
  LogFileScan ReadBackForRecovery(std::FILE* file);
  // Writes records, what of the cache's data file does not hold yet, to file, the other hour's
  // log file, and closes it. The cache is emptied once the file has taken them all; otherwise
  // it is detached, keeping its data, for a later try.
  void WriteRecoveredToHourFile(std::FILE* file, std::string_view records);
  // Formats info's line into encoded_line and encodes it into encoded_record.
  void EncodeRecord(const LogInfo& info);
  // Encodes encoded_line into encoded_record.
  void EncodeLine();
  // Stores encoded_record in the cache, or in memory_buffer without one, writing out first
  // when it would not fit. Returns false, storing nothing, when it still does not fit.
  bool StoreRecord();
  // The write-out ahead of encoded_record. One that restarted the stream (storing a cut file's
  // records again, say) leaves the record encoded on a history that no longer comes before it,
  // so encoded_line is encoded again to begin the new stream.
  void WriteOutAheadOfRecord();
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
  // Writes the cache's data behind cache_write_offset to the open file; once all of it is
  // there, the cache is emptied.
  void WriteOutCache();
  // The cache's data has all reached a file (or was left out): marks the cache file as
  // written now, so that its time tells a later recovery the hour of the data that follows, and
  // empties the cache.
  void CacheWrittenOut();
  // Writes data, which begins with a whole record, to the open file and returns the bytes
  // written: when the file takes only part, whole records only, the cut one taken back off the
  // file. Progress reports the records dropped meanwhile.
  size_t WriteToLogFile(std::string_view data);
  // Notes records written to the open file: its length, and its last stream.
  void NoteWritten(std::string_view records);
  // Reads the open file back by its records, cuts off its end a record that an interrupted write
  // left unfinished, and notes its length and its last stream. Returns what it read.
  LogFileScan ReadOpenFile();
  // Whether the open file, once read back, is now shorter than this run left it: another
  // program cut it.
  bool FileWasCut();
  // The open file, which another program has cut: reads it back (ReadOpenFile) and restreams
  // the pending records that went on from its last stream (RestreamPending, with_cache as
  // there). Returns what it read.
  LogFileScan ReadCutOpenFile(bool with_cache);
  // Before the pending records are appended to the open file: the first time, reads it back
  // (ReadOpenFile); later, when another program has cut it, reads it back again and restreams
  // the pending records.
  void PrepareFileForAppend();
  // The pending records up to the first stream start among them (in memory_buffer, then, with
  // with_cache, in the cache from cache_write_offset) went on from history, a stream's records
  // from its first, which the file no longer holds: they are read back behind history and
  // stored again in memory_buffer as a stream of their own, and the records to come begin
  // another. Those that cannot be read back are dropped and counted for ReportDrops.
  void RestreamPending(std::string_view history, bool with_cache);
  // Restarts the stream after a record that was not stored, and counts it for ReportDrops.
  void DropRecord(const char* why);
  // Counts records dropped for ReportDrops; why is kept for the first of them.
  void CountDropped(uint64_t records, const char* why);
  // Says in one level-1 record how many records were dropped since the last report, and why
  // the first of them was: called when the file takes writes again, and when it is closed.
  void ReportDrops();
  // Bytes memory_buffer may hold: what a file that takes writes never makes it exceed.
  uint64_t MemoryBufferLimit() const;

  // The logger whose settings this uses and to which its reports go.
  LoggerImpl& logger;
  std::FILE* log_file = nullptr;
  std::string memory_buffer;
  std::unique_ptr<LogMmapBuffer> mmap_buffer;
  std::string log_file_path;
  std::vector<LogProcessInterceptor> interceptors;
  // The record WriteQueuedRecord hands to WriteRecord, refilled for each queued record so that
  // its strings keep their capacity.
  std::shared_ptr<LogInfo> queued_record = std::make_shared<LogInfo>();
  // The calendar fields of the hour whose file is current.
  util::CalendarFields file_hour;
  // The deflate stream shared by consecutive records, the first-record mark and the count of
  // bytes since the stream's last restart.
  std::unique_ptr<LogRecordEncoder> encoder;
  // The line, body, header and whole of the record being encoded, kept from record to record
  // for their storage.
  std::string encoded_line;
  std::string encoded_body;
  std::string encoded_header;
  std::string encoded_record;
  // The cipher's key and IV texts; their characters are the key and IV bytes.
  std::string encrypt_key;
  std::string encrypt_iv;
  // Offset in the cache's data at which the next write-out of the cache begins: the bytes before
  // it the open file already holds, or recovery left out. The cache's data itself is never
  // rewritten.
  uint64_t cache_write_offset = 0;
  std::string cache_path;  // of the attached cache
  // Whether this logger has written to the open file since opening it.
  bool file_written = false;
  // Whether the open file has been read back since it was opened; its length as this run last
  // read or left it, and as it was before this run wrote to it; and the records of its last
  // stream, from that stream's first record, which pending records may go on from.
  bool file_checked = false;
  uint64_t file_length = 0;
  uint64_t file_found_length = 0;
  std::string file_last_stream;
  // A failed cache attach is tried again after cache_retry_delay_msec from its last try.
  bool cache_retry_pending = false;
  uint64_t cache_retry_last_msec = 0;
  uint64_t cache_retry_delay_msec = 0;
  // Records dropped since the file last took writes, and why the first of them was.
  uint64_t dropped_records = 0;
  const char* drop_reason = nullptr;
  // The path whose refusal was said last; empty once a file has been taken under it.
  std::string reported_refusal_path;
};

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_LOGGER_WORKER_H_
