// LoggerWorker, the worker half of the logger (see logger_worker.h). Every function here runs on
// the logger's worker thread.
#include "base/log/logger/logger_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log/logger/log_files.h"
#include "base/log/logger/log_files_sites.h"
#include "base/log/logger/log_line_format.h"
#include "base/log/logger/log_mmap_buffer.h"
#include "base/log/logger/log_record_encoding.h"
#include "base/log/statement/log_statement.h"
#include "base/mmap_file/memory_mapping_impl.h"
#include "build_settings.h"
#include "platform/files.h"
#include "util/text_conversion.h"

namespace base::log {
namespace {

// A cache that cannot be attached is tried again after this delay, doubled with each failure up
// to the longest: the lock that a killed run's descriptor still holds goes within a fraction
// of a second, a full disk may take far longer.
constexpr uint64_t kFirstCacheRetryMsec = 100;
constexpr uint64_t kLongestCacheRetryMsec = 60000;
// While the delay is at most this (about a second and a half of tries), write-outs of a file
// this run has not written yet wait for the cache; see AwaitingCache.
constexpr uint64_t kAwaitCacheMsec = 800;
// Of the short streams of a file, at most this many are read back to find the one a cache's
// records go on from.
constexpr int kMaxStreamsTried = 16;

bool SameHour(const util::CalendarFields& a, const util::CalendarFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

// Writes data to file and returns how many of its bytes reached the file. The logger's streams
// are unbuffered, so the count is what the system accepted.
size_t WriteToFile(std::FILE* file, std::string_view data) {
  if (data.empty()) return 0;
  size_t written = std::fwrite(data.data(), 1, data.size(), file);
  std::fflush(file);
  // A failed write leaves the stream's error flag set; the next write-out tries again.
  std::clearerr(file);
  return written;
}

// Where a recovered cache's data goes in the file it is recovered into: behind the file's end as
// it stands, or, for leading records that go on from a stream the file does not end with, as
// those records stored again.
struct RecoveryPlan {
  // The data's leading records stored again as a stream of their own, which go first.
  std::string restreamed;
  // Bytes at the data's front that the file already holds where the data was to follow it, or
  // that restreamed stands for, or that are left out.
  size_t data_from = 0;
  // Of restreamed followed by the data from data_from, the bytes the file already ends with.
  uint64_t written = 0;
  // Records left out: they go on from a stream that the file does not hold.
  size_t left_out = 0;
};

// The stream of file that continuing, records that go on from a deflate stream, were stored
// behind: its index in scan's stream starts, with the lines of continuing in *lines; -1 when no
// stream of the file reads them back. Only streams before data_end are theirs. When data_held
// bytes of the data stand in the file up to data_end, the stream that ends there is the only one
// that can be theirs; otherwise it is one short enough to have taken them before a restart, and
// of those the newest few are read back.
int FindStreamBehind(std::FILE* file, const LogFileScan& scan, uint64_t data_end,
                     uint64_t data_held, std::string_view continuing, std::string_view key,
                     std::string_view iv, std::vector<RecordLine>* lines) {
  const std::vector<uint64_t>& starts = scan.stream_starts;
  // Of their stream, the stored bytes before their last record are fewer than a restart's.
  const RecordScan records = ScanRecords(continuing);
  const uint64_t behind = continuing.size() - records.last_size_before_stream_start;
  int tries = 0;
  for (size_t i = starts.size(); i-- > 0;) {
    if (starts[i] >= data_end) continue;
    const uint64_t end =
        std::min(i + 1 < starts.size() ? starts[i + 1] : scan.whole_bytes, data_end);
    const uint64_t length = end - starts[i];
    auto read_back = [&] {
      return ReadRecordsBehind(ReadLogFileBytes(file, starts[i], length), continuing, key, iv,
                               lines);
    };
    if (data_held > 0) {
      // The last stream before data_end, at whose end the data's first records stand.
      const bool theirs =
          length <= kStreamRestartBytes + kMaxRecordBytes + data_held && read_back();
      return theirs ? static_cast<int>(i) : -1;
    }
    if (length + behind >= kStreamRestartBytes) continue;
    if (++tries > kMaxStreamsTried) return -1;
    if (read_back()) return static_cast<int>(i);
  }
  return -1;
}

// Plans the recovery of data, whole records, into file, whose records scan shows; data_end is
// where in the file the data was to follow: the file's end, or where this run began to write.
// What of the data the file already holds there (a write-out that a kill cut short) is not
// written again. Records of the data that go on from a deflate stream decode only right behind
// the rest of it, so they follow the file's end only when they are read back behind the file's
// last stream and data_end is the file's end; otherwise they are read back behind the earlier
// stream of the file that they go on from, the stream of the run that stored them, and stored
// again as a stream of their own. What an earlier recovery that a kill cut short wrote of its
// plan at the file's end is not written again either.
RecoveryPlan PlanRecovery(std::FILE* file, const LogFileScan& scan, std::string_view data,
                          uint64_t data_end, std::string_view key, std::string_view iv) {
  RecoveryPlan plan;
  const bool at_end = scan.AllWhole() && data_end == scan.whole_bytes;
  const uint64_t held = WrittenRecordBytes(file, scan, data_end, data);
  plan.data_from = static_cast<size_t>(held);
  // Behind a write-out of the data that a kill cut short, the rest follows at once.
  if (at_end && held > 0) return plan;
  const std::string_view rest = data.substr(plan.data_from);
  const RecordScan records = ScanRecords(rest);
  if (records.compressed_before_stream_start) {
    const std::string_view continuing = rest.substr(0, records.first_stream_start);
    std::vector<RecordLine> lines;
    const int stream = FindStreamBehind(file, scan, data_end, held, continuing, key, iv, &lines);
    // Read back behind the file's last stream: they go on from the file's end.
    if (stream >= 0 && at_end && static_cast<size_t>(stream) + 1 == scan.stream_starts.size()) {
      return plan;
    }
    plan.data_from += continuing.size();
    if (stream >= 0) {
      plan.restreamed = StoreAsNewStream(lines, key, iv);
    } else {
      plan.left_out = records.records_before_stream_start;
    }
  } else if (at_end) {
    // Nothing of it takes a stream's history.
    return plan;
  }
  std::string planned = plan.restreamed;
  planned.append(data.substr(plan.data_from));
  plan.written = WrittenRecordBytes(file, scan, scan.whole_bytes, planned);
  return plan;
}

// Takes what of plan the file already ends with off plan.restreamed first, then off the data;
// returns the offset in the data from which the rest of it is still to be written.
size_t TakeOffWritten(RecoveryPlan& plan) {
  const size_t restreamed_written =
      static_cast<size_t>(std::min<uint64_t>(plan.written, plan.restreamed.size()));
  const size_t data_done = plan.data_from + static_cast<size_t>(plan.written - restreamed_written);
  plan.restreamed.erase(0, restreamed_written);
  return data_done;
}

}  // namespace

LoggerWorker::LoggerWorker(LoggerImpl& owner)
    : logger(owner),
      file_hour(util::ToCalendar(static_cast<int64_t>(util::GetTimestamp()))),
      encoder(std::make_unique<LogRecordEncoder>()),
      encrypt_key(MARLO_LOG_KEY),
      encrypt_iv(MARLO_LOG_IV) {}

LoggerWorker::~LoggerWorker() = default;

void LoggerWorker::WriteQueuedRecord(std::string_view tag, std::string_view file, int32_t line,
                                     std::string_view function, int32_t level,
                                     std::string_view message, uint32_t thread) {
  LogInfo& info = *queued_record;
  info.tag.assign(tag);
  info.file.assign(file);
  info.line = line;
  info.function.assign(function);
  info.message.assign(message);
  info.thread_id = ThreadIdText(thread);
  info.level = level;
  WriteRecord(queued_record);
}

void LoggerWorker::AddInterceptor(LogProcessInterceptor interceptor) {
  interceptors.push_back(std::move(interceptor));
}

void LoggerWorker::ClearInterceptors() { interceptors.clear(); }

void LoggerWorker::SetEncryptKey(std::string key, std::string iv) {
  encrypt_key = std::move(key);
  encrypt_iv = std::move(iv);
}

std::string LoggerWorker::BuildLogFileName(const util::CalendarFields& fields) {
  std::string digits =
      fmt::vformat("{0:04d}{1:02d}{2:02d}{3:02d}",
                   fmt::make_format_args(fields.year, fields.month, fields.day, fields.hour));
  return fmt::vformat("{0:}_{1:}{2:}",
                      fmt::make_format_args(logger.settings->prefix, digits, ".log"));
}

std::string LoggerWorker::BuildLogFilePath() {
  util::CalendarFields now = util::ToCalendar(static_cast<int64_t>(util::GetTimestamp()));
  return PathJoin(logger.CurrentDir(), BuildLogFileName(now));
}

void LoggerWorker::WriteRecord(const std::shared_ptr<LogInfo>& info) {
  // settings.dir is written only on this thread, so reading it here needs no lock.
  if (logger.settings->dir.empty()) return;
  if (log_file == nullptr) {
    Open(BuildLogFilePath());
    if (log_file == nullptr) return;
  }

  util::CalendarFields now = util::ToCalendar(static_cast<int64_t>(util::GetTimestamp()));
  if (!SameHour(now, file_hour)) {
    file_hour = now;
    std::string path = BuildLogFilePath();
    if (log_file_path.empty() || log_file_path != path) Close();
    if (log_file == nullptr) Open(path);
  }
  if (CacheRetryDue()) AttachCache();

  std::string replacement;
  for (const LogProcessInterceptor& interceptor : interceptors) {
    if (interceptor(*info, replacement)) return;
  }
  if (!replacement.empty()) info->message = std::move(replacement);

  EncodeRecord(*info);
  if (!StoreRecord()) {
    if (log_file == nullptr) {
      DropRecord("the memory buffer was full and no log file was open");
    } else {
      DropRecord(mmap_buffer ? "the cache was full and the log file took no writes"
                             : "the memory buffer was full and the log file took no writes");
    }
    return;
  }

  if (log_file != nullptr && !AwaitingCache()) {
    if (info->level == kFault) {
      WriteOut();
    } else if (mmap_buffer) {
      if (mmap_buffer->UsedSize() > mmap_buffer->FlushThreshold()) WriteOut();
    } else if (memory_buffer.size() > logger.buffer_flush_size.load()) {
      WriteOut();
    }
  }

  encoder->AddStoredBytes(encoded_record.size());
}

bool LoggerWorker::StoreRecord() {
  if (!mmap_buffer) {
    if (memory_buffer.size() + encoded_record.size() > MemoryBufferLimit()) {
      WriteOutAheadOfRecord();
      if (memory_buffer.size() + encoded_record.size() > MemoryBufferLimit()) return false;
    }
    memory_buffer += encoded_record;
    return true;
  }
  if (mmap_buffer->Append(encoded_record)) return true;
  // The cache is full: write it out and store the record behind what is left.
  WriteOutAheadOfRecord();
  return mmap_buffer->Append(encoded_record);
}

void LoggerWorker::WriteOutAheadOfRecord() {
  WriteOut();
  if (encoder->AtStreamStart()) EncodeLine();
}

uint64_t LoggerWorker::MemoryBufferLimit() const {
  // As much as the cache would hold, or the write-out threshold when that is more, plus the
  // record that passes it: a file that takes writes never lets memory_buffer grow beyond it.
  const uint64_t held = std::max(logger.buffer_flush_size.load(), kMmapCacheSize);
  return held > UINT64_MAX - kMaxRecordBytes ? UINT64_MAX : held + kMaxRecordBytes;
}

void LoggerWorker::DropRecord(const char* why) {
  // The records before the dropped one are stored, and the next record would have gone on from
  // the dropped one's deflate history: the stream starts anew, so what is stored still decodes.
  encoder->ResetStream();
  CountDropped(1, why);
}

void LoggerWorker::CountDropped(uint64_t records, const char* why) {
  if (records == 0) return;
  if (dropped_records == 0) drop_reason = why;
  dropped_records += records;
}

void LoggerWorker::ReportDrops() {
  if (dropped_records == 0) return;
  // Said once the file takes writes again, so that the record is not dropped with the others.
  BASE_LOG_TO_SITE(&logger, kFault, log_files_sites::kRecordsDropped)
      << "log records dropped: " << dropped_records << " of them, while " << drop_reason;
  dropped_records = 0;
}

void LoggerWorker::EncodeRecord(const LogInfo& info) {
  FormatLogLine(info, &encoded_line);
  EncodeLine();
}

void LoggerWorker::EncodeLine() {
  encoder->EncodeRecord(encoded_line, logger.encrypt.load(), encrypt_key, encrypt_iv,
                        &encoded_body, &encoded_header);
  encoded_record.assign(encoded_header).append(encoded_body);
}

void LoggerWorker::Open(std::string path) {
  if (logger.settings->dir.empty() || log_file != nullptr) return;
  log_file_path = std::move(path);
  log_file = OpenLogStream(log_file_path);
  if (log_file == nullptr) return;
  file_written = false;
  file_checked = false;
  file_length = 0;
  file_found_length = 0;
  file_last_stream.clear();

  bool use_cache;
  {
    RecursiveMutexLock lock(logger.settings_mutex);
    use_cache = logger.settings->use_mmap_cache;
  }
  if (!use_cache) return;
  cache_retry_delay_msec = 0;
  AttachCache();
}

std::FILE* LoggerWorker::OpenLogStream(const std::string& path) {
  std::FILE* file = platform::OpenAppendFile(util::Utf8ToWide(path));
  if (file == nullptr) {
    ReportRefusal("log file", path);
    return nullptr;
  }
  if (reported_refusal_path == path) reported_refusal_path.clear();
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool LoggerWorker::ReportRefusal(const char* what, const std::string& path) {
  const platform::FileRefusal refusal = platform::LastOpenRefusal();
  if (refusal == platform::FileRefusal::kNone) return false;
  // A refused log file is tried again for each record, and said only the first time: the
  // record itself comes back here.
  if (reported_refusal_path == path) return true;
  reported_refusal_path = path;
  BASE_LOG_TO(&logger, kFault) << what << " " << path << " not used: " << RefusalReason(refusal);
  return true;
}

void LoggerWorker::AttachCache() {
  cache_path = PathJoin(logger.settings->dir, logger.settings->prefix + kMmapCacheSuffix);
  std::unique_ptr<mmap_file::MemoryMapping> mapping =
      mmap_file::Mmap(cache_path, kMmapCacheSize,
                      [](mmap_file::MemoryMapping& created, mmap_file::InitializeResult result) {
                        // A new or grown file gets a zero header, which the cache resets when it
                        // attaches.
                        if (result == mmap_file::InitializeResult::kCreatedOrGrown) {
                          std::memset(created.GetData(), 0, LogMmapBuffer::HeaderSize());
                        }
                      });
  if (!mapping) {
    // Records go through memory_buffer meanwhile.
    if (ReportRefusal("log cache", cache_path)) {
      // What stands under the cache's name is not this process's to use, and would be found
      // again by every try: the cache is tried again with the next log file that is opened.
      cache_retry_pending = false;
      return;
    }
    // A lock still held by a run that was just killed, or a disk without the space, may be
    // gone soon.
    ScheduleCacheRetry();
    return;
  }
  if (reported_refusal_path == cache_path) reported_refusal_path.clear();
  cache_retry_pending = false;
  mmap_buffer = std::make_unique<LogMmapBuffer>(std::move(mapping));
  cache_write_offset = 0;
  std::string restreamed;
  RecoverMmapCache(&restreamed);
  if (!mmap_buffer) return;

  const bool recovered = !mmap_buffer->IsEmpty();
  if (!recovered) {
    // The cache file's time tells a later recovery the hour its data belongs to.
    platform::TouchFile(util::Utf8ToWide(cache_path));
  }
  if (file_written) {
    // memory_buffer goes on from the file's end; the recovered records follow it, then the
    // cache's, and the records to come begin a stream behind them.
    memory_buffer += restreamed;
    if (recovered) encoder->ResetStream();
  } else if (memory_buffer.empty() || mmap_buffer->Append(memory_buffer)) {
    // Records memory_buffer held are this file's first, which begin a stream: they now follow
    // the recovered ones in the cache, and the records to come go on from them. Without them,
    // the records to come are stored behind data of another stream.
    if (recovered && memory_buffer.empty()) encoder->ResetStream();
    memory_buffer = std::move(restreamed);
    return;
  } else {
    // They do not fit behind the recovered ones: all goes out through memory_buffer, in order,
    // and the cache keeps its data until then.
    const std::string_view data = mmap_buffer->Data();
    restreamed.append(data.substr(cache_write_offset)).append(memory_buffer);
    memory_buffer = std::move(restreamed);
    cache_write_offset = data.size();
    encoder->ResetStream();
  }
  // This run's records in memory go out before any record is stored in the cache behind them:
  // a kill could otherwise take them and leave the cached ones behind a gap.
  if (!memory_buffer.empty()) WriteOut();
}

void LoggerWorker::ScheduleCacheRetry() {
  cache_retry_pending = true;
  cache_retry_last_msec = util::GetTimestampMsec();
  cache_retry_delay_msec = cache_retry_delay_msec == 0
                               ? kFirstCacheRetryMsec
                               : std::min(2 * cache_retry_delay_msec, kLongestCacheRetryMsec);
}

void LoggerWorker::DetachCacheForRetry() {
  mmap_buffer->Close();
  mmap_buffer.reset();
  cache_write_offset = 0;
  ScheduleCacheRetry();
}

bool LoggerWorker::CacheRetryDue() {
  if (!cache_retry_pending || log_file == nullptr || mmap_buffer) return false;
  const uint64_t now = util::GetTimestampMsec();
  // A clock set back counts as due: waiting for it to catch up could take hours.
  return now < cache_retry_last_msec || now - cache_retry_last_msec >= cache_retry_delay_msec;
}

bool LoggerWorker::AwaitingCache() const {
  // Until this run writes to the file, the file may end with the records of a run that was just
  // killed, whose cache goes on from them; a lock its descriptor still holds is gone within a
  // fraction of a second. Writing now would put this run's records between the two and leave
  // the cached records nowhere to go, so the first write-outs wait a little for the cache.
  return cache_retry_pending && !file_written && cache_retry_delay_msec <= kAwaitCacheMsec;
}

void LoggerWorker::Close() {
  if (log_file != nullptr) {
    WriteOut();
    std::fclose(log_file);
    log_file = nullptr;
  }
  if (mmap_buffer) {
    mmap_buffer->Close();
    mmap_buffer.reset();
  }
  cache_write_offset = 0;
  cache_retry_pending = false;
  file_checked = false;
  std::string().swap(file_last_stream);
  ReportDrops();
  if (!memory_buffer.empty()) {
    BASE_LOG_TO_SITE(&logger, kFault, log_files_sites::kUnwrittenDropped)
        << "unwritten log records dropped: " << static_cast<uint64_t>(memory_buffer.size())
        << " bytes of them, which their file did not take before it was closed";
  }
  std::string().swap(memory_buffer);
  encoder->ResetStream();
}

size_t LoggerWorker::WriteToLogFile(std::string_view data) {
  size_t written = WriteToFile(log_file, data);
  if (written > 0 && written < data.size()) {
    // A full disk took part of a record. Cut back to the last whole one, so that the file ends
    // on a record whatever comes next (a close, another file); the cut bytes stay pending.
    const size_t whole = ScanRecords(data.substr(0, written)).whole_bytes;
    uint64_t size = 0;
    if (whole < written && GetLogFileLength(log_file, &size) && size >= written - whole &&
        platform::TruncateAppendFile(log_file, size - (written - whole))) {
      written = whole;
    }
  }
  if (written > 0) {
    file_written = true;
    NoteWritten(data.substr(0, written));
    ReportDrops();
  }
  return written;
}

void LoggerWorker::NoteWritten(std::string_view records) {
  file_length += records.size();
  // The records written go on from file_last_stream unless one of them begins a stream.
  const RecordScan scan = ScanRecords(records);
  if (scan.last_stream_start < scan.whole_bytes) {
    file_last_stream.assign(records.substr(scan.last_stream_start));
  } else {
    file_last_stream.append(records);
  }
  // No stream is longer: what this holds then is not one, and nothing reads behind it.
  if (file_last_stream.size() > kStreamRestartBytes + kMaxRecordBytes) file_last_stream.clear();
}

LogFileScan LoggerWorker::ReadOpenFile() {
  LogFileScan scan = ScanLogFile(log_file);
  CutUnfinishedRecord(log_file, &scan);
  file_checked = true;
  file_length = scan.size;
  if (!file_written) file_found_length = scan.size;
  file_last_stream.clear();
  if (scan.AllWhole() && !scan.stream_starts.empty() &&
      scan.size - scan.stream_starts.back() <= kStreamRestartBytes + kMaxRecordBytes) {
    file_last_stream = ReadLogFileBytes(log_file, scan.stream_starts.back(),
                                        scan.size - scan.stream_starts.back());
  }
  return scan;
}

bool LoggerWorker::FileWasCut() {
  uint64_t size = 0;
  return file_checked && GetLogFileLength(log_file, &size) && size < file_length;
}

LogFileScan LoggerWorker::ReadCutOpenFile(bool with_cache) {
  const std::string history = std::move(file_last_stream);
  LogFileScan scan = ReadOpenFile();
  RestreamPending(history, with_cache);
  return scan;
}

void LoggerWorker::PrepareFileForAppend() {
  if (!file_checked) {
    ReadOpenFile();
    return;
  }
  if (FileWasCut()) ReadCutOpenFile(/*with_cache=*/true);
}

void LoggerWorker::RestreamPending(std::string_view history, bool with_cache) {
  // The records to come begin a stream of their own.
  encoder->ResetStream();
  // The pending records that go on from history: those before the first stream start among
  // them, in memory_buffer first, then in the cache.
  const size_t from_memory = ScanRecords(memory_buffer).first_stream_start;
  std::string continuing = memory_buffer.substr(0, from_memory);
  size_t from_cache = 0;
  if (from_memory == memory_buffer.size() && with_cache && mmap_buffer) {
    const std::string_view data = mmap_buffer->Data();
    if (cache_write_offset < data.size()) {
      const std::string_view cached = data.substr(cache_write_offset);
      from_cache = ScanRecords(cached).first_stream_start;
      continuing.append(cached.substr(0, from_cache));
    }
  }
  const RecordScan scan = ScanRecords(continuing);
  // Records that take nothing from the stream decode anywhere.
  if (!scan.compressed_before_stream_start) return;
  std::vector<RecordLine> lines;
  ReadRecordsBehind(history, continuing, encrypt_key, encrypt_iv, &lines);
  CountDropped(scan.records - lines.size(),
               "another program had cut their log file, and the stream they went on from could "
               "not be read back");
  // They stand in memory_buffer for those of the cache, which keeps its data until then.
  memory_buffer.replace(0, from_memory, StoreAsNewStream(lines, encrypt_key, encrypt_iv));
  cache_write_offset += from_cache;
}

void LoggerWorker::WriteOut() {
  if (log_file == nullptr) return;
  if (!memory_buffer.empty() || (mmap_buffer && cache_write_offset < mmap_buffer->Data().size())) {
    PrepareFileForAppend();
  }
  if (!memory_buffer.empty()) {
    const size_t written = WriteToLogFile(memory_buffer);
    if (written < memory_buffer.size()) {
      memory_buffer.erase(0, written);
      // The cache's records follow these.
      return;
    }
    std::string().swap(memory_buffer);
  }
  if (mmap_buffer) WriteOutCache();
}

void LoggerWorker::WriteOutCache() {
  const std::string_view data = mmap_buffer->Data();
  if (cache_write_offset < data.size())
    cache_write_offset += WriteToLogFile(data.substr(cache_write_offset));
  if (cache_write_offset >= data.size() && !data.empty()) CacheWrittenOut();
}

void LoggerWorker::CacheWrittenOut() {
  // Touched before it is emptied, so that while it holds records, its time is never earlier
  // than the hour of the file they go on from.
  platform::TouchFile(util::Utf8ToWide(cache_path));
  mmap_buffer->Reset();
  cache_write_offset = 0;
}

void LoggerWorker::ApplyLogDir(std::string dir) {
  {
    RecursiveMutexLock lock(logger.settings_mutex);
    if (!logger.settings->dir.empty() &&
        EnsureTrailingSlash(dir) == EnsureTrailingSlash(logger.settings->dir)) {
      return;
    }
    logger.settings->dir = std::move(dir);
  }
  Close();
  Open(BuildLogFilePath());
}

void LoggerWorker::RecoverMmapCache(std::string* restreamed) {
  if (mmap_buffer->IsEmpty()) return;
  if (const uint64_t not_records = CutCacheToWholeRecords(); not_records > 0) {
    BASE_LOG_TO_SITE(&logger, kFault, log_files_sites::kCacheBytesLeftOut)
        << "log cache " << cache_path << ": " << not_records
        << " bytes that are not whole log records were left out";
  }
  const std::string_view data = mmap_buffer->Data();
  if (data.empty()) {
    mmap_buffer->Reset();
    return;
  }

  // The file of the hour the cache was last written in, when that is another file and exists;
  // otherwise the data stays for the current file and reaches it with the next write-out.
  std::string path = log_file_path;
  std::FILE* const hour_file = OpenCacheHourFile(&path);
  const bool current = hour_file == nullptr;
  std::FILE* const file = current ? log_file : hour_file;
  const LogFileScan file_scan = ReadBackForRecovery(file);
  // The data was to follow the file's end, or, once this run has written the file, the end it
  // had before.
  const uint64_t data_end = current && file_written
                                ? std::min(file_found_length, file_scan.whole_bytes)
                                : file_scan.whole_bytes;
  RecoveryPlan plan = PlanRecovery(file, file_scan, data, data_end, encrypt_key, encrypt_iv);
  if (plan.left_out > 0) {
    BASE_LOG_TO_SITE(&logger, kFault, log_files_sites::kCacheRecordsLeftOut)
        << "log cache " << cache_path << ": " << static_cast<uint64_t>(plan.left_out)
        << " log records left out: they go on from a deflate stream that " << path
        << " does not end with";
  }
  const size_t data_done = TakeOffWritten(plan);

  if (current) {
    *restreamed = std::move(plan.restreamed);
    cache_write_offset = data_done;
    if (restreamed->empty() && cache_write_offset >= data.size()) CacheWrittenOut();
    return;
  }
  std::string rest = std::move(plan.restreamed);
  rest.append(data.substr(data_done));
  WriteRecoveredToHourFile(hour_file, rest);
}

uint64_t LoggerWorker::CutCacheToWholeRecords() {
  const std::string_view data = mmap_buffer->Data();
  const RecordScan scan = ScanRecords(data);
  if (scan.whole_bytes >= data.size()) return 0;
  mmap_buffer->SetLength(static_cast<int32_t>(scan.whole_bytes));
  return data.size() - scan.whole_bytes;
}

std::FILE* LoggerWorker::OpenCacheHourFile(std::string* path) {
  uint64_t mtime = 0;
  if (GetFileMtime(cache_path, &mtime) != 0 || mtime == 0) return nullptr;
  std::string hour_path = PathJoin(logger.settings->dir,
                                   BuildLogFileName(util::ToCalendar(static_cast<int64_t>(mtime))));
  if (hour_path == log_file_path || !PathExists(hour_path)) return nullptr;
  // A file that cannot be opened now takes nothing: the data goes to the current one.
  std::FILE* hour_file = OpenLogStream(hour_path);
  if (hour_file != nullptr) *path = std::move(hour_path);
  return hour_file;
}

LogFileScan LoggerWorker::ReadBackForRecovery(std::FILE* file) {
  if (file == log_file)
    return FileWasCut() ? ReadCutOpenFile(/*with_cache=*/false) : ReadOpenFile();
  LogFileScan scan = ScanLogFile(file);
  CutUnfinishedRecord(file, &scan);
  return scan;
}

void LoggerWorker::WriteRecoveredToHourFile(std::FILE* file, std::string_view records) {
  const size_t written = WriteToFile(file, records);
  std::fclose(file);
  if (written >= records.size()) {
    CacheWrittenOut();
    return;
  }
  // The file took part of it; the next try finds that part at the file's end.
  DetachCacheForRetry();
}

}  // namespace base::log
