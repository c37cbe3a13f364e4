// The worker half of the logger: the record path from a queued record to the hour's log file,
// the cache in front of that file (attaching it, trying it again, recovering what an earlier
// run left in it) and the reports about the logger's own files. Every function here runs on
// the logger's worker thread (see LoggerImpl in logger.h).
#include <fmt/format.h>
#include <uv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/log/log_files.h"
#include "base/log/log_files_sites.h"
#include "base/log/log_line_format.h"
#include "base/log/log_mmap_buffer.h"
#include "base/log/log_record_encoding.h"
#include "base/log/log_statement.h"
#include "base/log/logger.h"
#include "base/mmap_file/memory_mapping_impl.h"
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
// One record of the largest size: header and a body of 65535 bytes.
constexpr uint64_t kLargestRecordBytes = kRecordHeaderSize + 65535;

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

// The last bytes of file, at most limit of them; empty when they cannot be read.
std::string ReadTail(std::FILE* file, size_t limit) {
  if (std::fseek(file, 0, SEEK_END) != 0) return {};
  const long size = std::ftell(file);
  if (size <= 0) return {};
  const size_t count = std::min(limit, static_cast<size_t>(size));
  std::string tail(count, '\0');
  const bool read = std::fseek(file, size - static_cast<long>(count), SEEK_SET) == 0 &&
                    std::fread(tail.data(), 1, count, file) == count;
  std::clearerr(file);
  return read ? tail : std::string();
}

// How many of data's first bytes a file whose last bytes are tail already ends with: a
// write-out that the end of the process cut short, or that ended before the cache was emptied.
// Only a match of a whole record header or more counts; a shorter one may be chance.
size_t WrittenPrefix(std::string_view tail, std::string_view data) {
  if (data.size() < kRecordHeaderSize) return 0;
  const std::string_view header = data.substr(0, kRecordHeaderSize);
  // The first match from the front is the longest.
  for (size_t at = tail.find(header); at != std::string_view::npos;
       at = tail.find(header, at + 1)) {
    const size_t length = tail.size() - at;
    if (length <= data.size() && tail.substr(at) == data.substr(0, length)) return length;
  }
  return 0;
}

// Whether the file at path was last modified no later than the one at reference, to the
// nanosecond; false when either cannot be queried.
bool NotModifiedAfter(const std::string& path, const std::string& reference) {
  uv_timespec_t times[2];
  const std::string* paths[2] = {&path, &reference};
  for (int i = 0; i < 2; ++i) {
    uv_fs_t request;
    const int result = uv_fs_stat(nullptr, &request, paths[i]->c_str(), nullptr);
    times[i] = request.statbuf.st_mtim;
    uv_fs_req_cleanup(&request);
    if (result != 0) return false;
  }
  return times[0].tv_sec < times[1].tv_sec ||
         (times[0].tv_sec == times[1].tv_sec && times[0].tv_nsec <= times[1].tv_nsec);
}

}  // namespace

std::string LoggerImpl::BuildLogFileName(const util::CalendarFields& fields) {
  std::string digits =
      fmt::vformat("{0:04d}{1:02d}{2:02d}{3:02d}",
                   fmt::make_format_args(fields.year, fields.month, fields.day, fields.hour));
  return fmt::vformat("{0:}_{1:}{2:}", fmt::make_format_args(settings->prefix, digits, ".log"));
}

std::string LoggerImpl::BuildLogFilePath() {
  util::CalendarFields now = util::ToCalendar(static_cast<int64_t>(util::GetTimestamp()));
  return PathJoin(CurrentDir(), BuildLogFileName(now));
}

void LoggerImpl::WriteRecord(const std::shared_ptr<LogInfo>& info) {
  // settings.dir is written only on this thread, so reading it here needs no lock.
  if (settings->dir.empty()) return;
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

  EncodeRecord(*info, encoded_body, encoded_header);
  encoded_record.assign(encoded_header).append(encoded_body);
  if (!StoreRecord(encoded_record)) {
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
    } else if (memory_buffer.size() > buffer_flush_size.load()) {
      WriteOut();
    }
  }

  encoder->AddStoredBytes(encoded_record.size());
}

bool LoggerImpl::StoreRecord(const std::string& record) {
  if (!mmap_buffer) {
    if (memory_buffer.size() + record.size() > MemoryBufferLimit()) {
      WriteOut();
      if (memory_buffer.size() + record.size() > MemoryBufferLimit()) return false;
    }
    memory_buffer += record;
    return true;
  }
  if (mmap_buffer->Append(record)) return true;
  // The cache is full: write it out and store the record behind what is left.
  WriteOut();
  return mmap_buffer->Append(record);
}

uint64_t LoggerImpl::MemoryBufferLimit() const {
  // As much as the cache would hold, or the write-out threshold when that is more, plus the
  // record that passes it: a file that takes writes never lets memory_buffer grow beyond it.
  const uint64_t held = std::max(buffer_flush_size.load(), kMmapCacheSize);
  return held > UINT64_MAX - kLargestRecordBytes ? UINT64_MAX : held + kLargestRecordBytes;
}

void LoggerImpl::DropRecord(const char* why) {
  // The records before the dropped one are stored, and the next record would have gone on from
  // the dropped one's deflate history: the stream starts anew, so what is stored still decodes.
  encoder->ResetStream();
  if (dropped_records++ == 0) drop_reason = why;
}

void LoggerImpl::ReportDrops() {
  if (dropped_records == 0) return;
  // Said once the file takes writes again, so that the record is not dropped with the others.
  BASE_LOG_TO_SITE(this, kFault, log_files_sites::kRecordsDropped)
      << "log records dropped: " << dropped_records << " of them, while " << drop_reason;
  dropped_records = 0;
}

void LoggerImpl::EncodeRecord(const LogInfo& info, std::string& body, std::string& header) {
  FormatLogLine(info, &encoded_line);
  encoder->EncodeRecord(encoded_line, encrypt.load(), encrypt_key, encrypt_iv, &body,
                        &header);
}

void LoggerImpl::Open(std::string path) {
  if (settings->dir.empty() || log_file != nullptr) return;
  log_file_path = std::move(path);
  log_file = OpenLogStream(log_file_path);
  if (log_file == nullptr) return;
  file_written = false;

  bool use_cache;
  {
    RecursiveMutexLock lock(settings_mutex);
    use_cache = settings->use_mmap_cache;
  }
  if (!use_cache) return;
  cache_retry_delay_msec = 0;
  AttachCache();
}

std::FILE* LoggerImpl::OpenLogStream(const std::string& path) {
  std::FILE* file = platform::OpenAppendFile(util::Utf8ToWide(path));
  if (file == nullptr) {
    ReportRefusal("log file", path);
    return nullptr;
  }
  if (refusal_reported == path) refusal_reported.clear();
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool LoggerImpl::ReportRefusal(const char* what, const std::string& path) {
  const platform::FileRefusal refusal = platform::LastOpenRefusal();
  if (refusal == platform::FileRefusal::kNone) return false;
  // A refused log file is tried again for each record, and said only the first time: the
  // record itself comes back here.
  if (refusal_reported == path) return true;
  refusal_reported = path;
  BASE_LOG_TO(this, kFault) << what << " " << path << " not used: " << RefusalReason(refusal);
  return true;
}

void LoggerImpl::AttachCache() {
  cache_path = PathJoin(settings->dir, settings->prefix + kMmapCacheSuffix);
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
  if (refusal_reported == cache_path) refusal_reported.clear();
  cache_retry_pending = false;
  mmap_buffer = std::make_unique<LogMmapBuffer>(std::move(mapping));
  cache_done = 0;
  RecoverMmapCache(cache_path);
  if (!mmap_buffer) return;

  if (mmap_buffer->IsEmpty()) {
    // From now on the cache's data goes on from whatever the file ends with; the cache file's
    // time says so to a later recovery.
    platform::TouchFile(util::Utf8ToWide(cache_path));
    return;
  }
  if (!memory_buffer.empty() && !file_written) {
    // memory_buffer holds this file's first records, which begin a stream; the recovered ones
    // come before them, and the records to come go on from them.
    if (mmap_buffer->Append(memory_buffer)) {
      std::string().swap(memory_buffer);
      return;
    }
    // They do not fit behind the recovered ones: those go to the file first, or, when the file
    // does not take them whole, the cache keeps them for a later try.
    if (!WriteOutCache()) DetachCacheForRetry();
    return;
  }
  // The records to come are stored behind data of another stream.
  encoder->ResetStream();
}

void LoggerImpl::ScheduleCacheRetry() {
  cache_retry_pending = true;
  cache_retry_last_msec = util::GetTimestampMsec();
  cache_retry_delay_msec = cache_retry_delay_msec == 0
                               ? kFirstCacheRetryMsec
                               : std::min(2 * cache_retry_delay_msec, kLongestCacheRetryMsec);
}

void LoggerImpl::DetachCacheForRetry() {
  mmap_buffer->Close();
  mmap_buffer.reset();
  cache_done = 0;
  ScheduleCacheRetry();
}

bool LoggerImpl::CacheRetryDue() {
  if (!cache_retry_pending || log_file == nullptr || mmap_buffer) return false;
  const uint64_t now = util::GetTimestampMsec();
  // A clock set back counts as due: waiting for it to catch up could take hours.
  return now < cache_retry_last_msec || now - cache_retry_last_msec >= cache_retry_delay_msec;
}

bool LoggerImpl::AwaitingCache() const {
  // Until this run writes to the file, the file may end with the records of a run that was just
  // killed, whose cache goes on from them; a lock its descriptor still holds is gone within a
  // fraction of a second. Writing now would put this run's records between the two and leave
  // the cached records nowhere to go, so the first write-outs wait a little for the cache.
  return cache_retry_pending && !file_written && cache_retry_delay_msec <= kAwaitCacheMsec;
}

void LoggerImpl::Close() {
  if (log_file != nullptr) {
    WriteOut();
    std::fclose(log_file);
    log_file = nullptr;
  }
  if (mmap_buffer) {
    mmap_buffer->Close();
    mmap_buffer.reset();
  }
  cache_done = 0;
  cache_retry_pending = false;
  ReportDrops();
  if (!memory_buffer.empty()) {
    BASE_LOG_TO_SITE(this, kFault, log_files_sites::kUnwrittenDropped)
        << "unwritten log records dropped: " << static_cast<uint64_t>(memory_buffer.size())
        << " bytes of them, which their file did not take before it was closed";
  }
  std::string().swap(memory_buffer);
  encoder->ResetStream();
}

size_t LoggerImpl::WriteToLogFile(std::string_view data) {
  size_t written = WriteToFile(log_file, data);
  if (written > 0 && written < data.size()) {
    // A full disk took part of a record. Cut back to the last whole one, so that the file ends
    // on a record whatever comes next (a close, another file); the cut bytes stay pending.
    const size_t whole = ScanRecords(data.substr(0, written)).whole_bytes;
    if (whole < written && std::fseek(log_file, 0, SEEK_END) == 0) {
      const long size = std::ftell(log_file);
      if (size >= static_cast<long>(written - whole) &&
          platform::TruncateAppendFile(log_file, static_cast<uint64_t>(size) - (written - whole))) {
        written = whole;
      }
    }
  }
  if (written > 0) {
    file_written = true;
    ReportDrops();
  }
  return written;
}

void LoggerImpl::WriteOut() {
  if (log_file == nullptr) return;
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

bool LoggerImpl::WriteOutCache() {
  const std::string_view data = mmap_buffer->Data();
  if (cache_done < data.size()) cache_done += WriteToLogFile(data.substr(cache_done));
  if (cache_done < data.size()) return false;
  if (!data.empty()) CacheWrittenOut();
  return true;
}

void LoggerImpl::CacheWrittenOut() {
  // Touched before it is emptied, so that its time is never earlier than the file's last write
  // while it holds records that go on from the file's end.
  platform::TouchFile(util::Utf8ToWide(cache_path));
  mmap_buffer->Reset();
  cache_done = 0;
}

void LoggerImpl::ApplyLogDir(std::string dir) {
  {
    RecursiveMutexLock lock(settings_mutex);
    if (!settings->dir.empty() && EnsureTrailingSlash(dir) == EnsureTrailingSlash(settings->dir)) {
      return;
    }
    settings->dir = std::move(dir);
  }
  Close();
  Open(BuildLogFilePath());
}

void LoggerImpl::RecoverMmapCache(const std::string& cache_path) {
  if (mmap_buffer->IsEmpty()) return;
  std::string_view data = mmap_buffer->Data();
  // Another program or a bad disk may have written anything behind a valid header.
  const RecordScan scan = ScanRecords(data);
  if (scan.whole_bytes < data.size()) {
    BASE_LOG_TO_SITE(this, kFault, log_files_sites::kCacheBytesLeftOut)
        << "log cache " << cache_path << ": "
        << static_cast<uint64_t>(data.size() - scan.whole_bytes)
        << " bytes that are not whole log records were left out";
    mmap_buffer->SetLength(static_cast<int32_t>(scan.whole_bytes));
    data = mmap_buffer->Data();
  }
  if (data.empty()) {
    mmap_buffer->Reset();
    return;
  }

  // The file of the hour the cache was last written in, when that is another file and exists;
  // otherwise the data stays for the current file and reaches it with the next write-out.
  std::string path = log_file_path;
  std::FILE* file = log_file;
  uint64_t mtime = 0;
  if (GetFileMtime(cache_path, &mtime) == 0 && mtime != 0) {
    std::string hour_path =
        PathJoin(settings->dir, BuildLogFileName(util::ToCalendar(static_cast<int64_t>(mtime))));
    if (hour_path != log_file_path && PathExists(hour_path)) {
      // A file that cannot be opened now takes nothing: the data goes to the current one.
      if (std::FILE* hour_file = OpenLogStream(hour_path)) {
        path = std::move(hour_path);
        file = hour_file;
      }
    }
  }
  const bool current = file == log_file;

  // Records that go on from a deflate stream decode only right behind the rest of it. The file
  // ends with that stream when it already holds the start of the data (a cut write-out), or
  // when nobody wrote to it after the cache: the cache file's time is set whenever its data
  // starts to go on from a file's end.
  size_t keep_from = 0;
  bool continues = false;
  if (!current || !file_written) {
    keep_from = WrittenPrefix(ReadTail(file, data.size()), data);
    continues = keep_from > 0 || NotModifiedAfter(path, cache_path);
  }
  if (!continues && scan.first_stream_start > 0) {
    keep_from = scan.first_stream_start;
    BASE_LOG_TO_SITE(this, kFault, log_files_sites::kCacheRecordsLeftOut)
        << "log cache " << cache_path << ": "
        << static_cast<uint64_t>(scan.records_before_stream_start)
        << " log records left out: they go on from a deflate stream that " << path
        << " does not end with";
  }

  if (current) {
    cache_done = keep_from;
    if (cache_done >= data.size()) CacheWrittenOut();
    return;
  }
  const std::string_view rest = data.substr(keep_from);
  const size_t written = WriteToFile(file, rest);
  std::fclose(file);
  if (written >= rest.size()) {
    CacheWrittenOut();
    return;
  }
  // The other file took part of it: the cache keeps its data for a later try, which finds the
  // written part at that file's end.
  DetachCacheForRetry();
}

}  // namespace base::log
