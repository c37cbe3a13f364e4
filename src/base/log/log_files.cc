#include "base/log/log_files.h"

#include <fmt/format.h>
#include <uv.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/log/log_cache_file.h"
#include "base/log/log_line_format.h"
#include "base/log/log_record_encoding.h"
#include "base/log/logger.h"
#include "base/mmap_file/memory_mapping_impl.h"
#include "platform/files.h"
#include "util/text_conversion.h"

namespace base::log {
namespace {

bool SameHour(const util::CalendarFields& a, const util::CalendarFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

// Writes size bytes to file and returns how many of them reached the file. The logger's
// streams are unbuffered, so the count is what the system accepted.
size_t WriteToFile(std::FILE* file, const char* data, size_t size) {
  if (size == 0) return 0;
  size_t written = std::fwrite(data, 1, size, file);
  std::fflush(file);
  // A failed write leaves the stream's error flag set; the next write-out tries again.
  std::clearerr(file);
  return written;
}

// Drops the first n bytes of the cache's data, keeping the rest for the next write-out.
void DropCacheFront(LogMmapBuffer& cache, size_t n) {
  std::string_view data = cache.Data();
  if (n >= data.size()) {
    cache.Reset();
    return;
  }
  std::string rest(data.substr(n));
  cache.Reset();
  cache.Append(rest);
}

// Opens path for appending, unbuffered, keeping other writers out; null on failure.
std::FILE* OpenLogStream(const std::string& path) {
  std::FILE* file = platform::OpenAppendFile(util::Utf8ToWide(path));
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

std::string EnsureTrailingSlash(const std::string& dir) {
  if (dir.empty() || platform::IsPathSeparator(dir.back())) return dir;
  return dir + platform::kPathSeparator;
}

std::string PathJoin(const std::string& dir, const std::string& name) {
  return EnsureTrailingSlash(dir) + name;
}

int GetFileMtime(const std::string& path, uint64_t* mtime) {
  uv_fs_t request;
  int result = uv_fs_stat(nullptr, &request, path.c_str(), nullptr);
  if (result == 0) *mtime = static_cast<uint64_t>(request.statbuf.st_mtim.tv_sec);
  uv_fs_req_cleanup(&request);
  return result;
}

bool PathExists(const std::string& path) {
  uv_fs_t request;
  int result = uv_fs_stat(nullptr, &request, path.c_str(), nullptr);
  uv_fs_req_cleanup(&request);
  return result == 0;
}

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

  std::string replacement;
  for (const LogProcessInterceptor& interceptor : interceptors) {
    if (interceptor(*info, replacement)) return;
  }
  if (!replacement.empty()) info->message = std::move(replacement);

  std::string body;
  std::string header;
  EncodeRecord(*info, body, header);
  StoreRecord(header + body);

  if (log_file != nullptr) {
    if (info->level == 1) {
      WriteOut();
    } else if (mmap_buffer) {
      if (mmap_buffer->UsedSize() > mmap_buffer->FlushThreshold()) WriteOut();
    } else if (memory_buffer.size() > buffer_flush_size.load()) {
      WriteOut();
    }
  }

  encoder->AddStoredBytes(header.size() + body.size());
}

void LoggerImpl::StoreRecord(const std::string& record) {
  if (!mmap_buffer) {
    memory_buffer += record;
    return;
  }
  if (mmap_buffer->Append(record)) return;
  // The cache is full: write it out and store the record behind what is left.
  WriteOut();
  mmap_buffer->Append(record);
}

void LoggerImpl::EncodeRecord(const LogInfo& info, std::string& body, std::string& header) {
  encoder->EncodeRecord(FormatLogLine(info), encrypt.load(), encrypt_key, encrypt_iv, &body,
                        &header);
}

void LoggerImpl::Open(std::string path) {
  if (settings->dir.empty() || log_file != nullptr) return;
  log_file_path = std::move(path);
  log_file = OpenLogStream(log_file_path);
  if (log_file == nullptr) return;

  bool use_cache;
  {
    std::lock_guard<std::recursive_mutex> lock(settings_mutex);
    use_cache = settings->use_mmap_cache;
  }
  if (!use_cache) return;

  std::string cache_path = PathJoin(settings->dir, settings->prefix + kMmapCacheSuffix);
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
    mmap_buffer.reset();
    return;
  }
  mmap_buffer = std::make_unique<LogMmapBuffer>(std::move(mapping));
  RecoverMmapCache(cache_path);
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
  std::string().swap(memory_buffer);
  encoder->ResetStream();
}

void LoggerImpl::WriteOut() {
  if (log_file == nullptr) return;
  if (mmap_buffer) {
    std::string_view data = mmap_buffer->Data();
    DropCacheFront(*mmap_buffer, WriteToFile(log_file, data.data(), data.size()));
    return;
  }
  size_t written = WriteToFile(log_file, memory_buffer.data(), memory_buffer.size());
  if (written >= memory_buffer.size()) {
    std::string().swap(memory_buffer);
  } else {
    memory_buffer.erase(0, written);
  }
}

void LoggerImpl::ApplyLogDir(std::string dir) {
  {
    std::lock_guard<std::recursive_mutex> lock(settings_mutex);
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
  uint64_t mtime = 0;
  if (GetFileMtime(cache_path, &mtime) != 0 || mtime == 0) return;
  std::string path =
      PathJoin(settings->dir, BuildLogFileName(util::ToCalendar(static_cast<int64_t>(mtime))));
  // The current hour's data reaches the current file with the next write-out.
  if (path == log_file_path || !PathExists(path)) return;
  std::FILE* file = OpenLogStream(path);
  if (file == nullptr) return;
  std::string_view data = mmap_buffer->Data();
  DropCacheFront(*mmap_buffer, WriteToFile(file, data.data(), data.size()));
  std::fclose(file);
}

}  // namespace base::log
