/*
 * Joins log paths, asks libuv for file status, and reads a log file's record structure back. A
 * scan hops from header to header without looking into the bodies, and its result is the shared
 * input of the two later steps: cutting a torn last record off, and finding how much of some data
 * the file already holds. Those steps trust the offsets in the scan, so it has to be of the same
 * file and still match its contents. Functions that read records put the stream back at its end,
 * ready for appending.
 */
#include "base/log/logger/log_files.h"

#include <uv.h>

#include <algorithm>
#include <deque>

#include "base/log/logger/log_record_encoding.h"
#include "platform/files.h"

namespace base::log {
namespace {

// Bytes read at a time when a file's records are scanned.
constexpr size_t kScanChunk = 1 << 16;

bool SeekTo(std::FILE* file, uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) &&
         std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

// Leaves file positioned at its end after reading, as a stream must be before it is written.
void BackToEnd(std::FILE* file) {
  // A failed read can set the error indicator, which fseek leaves set; C also requires a
  // repositioning between a read and a following write on the same stream.
  std::clearerr(file);
  std::fseek(file, 0, SEEK_END);
}

}  // namespace

std::string EnsureTrailingSlash(const std::string& dir) {
  // An empty directory stays empty, so that joining it gives a relative name and not one under the
  // root.
  if (dir.empty() || platform::IsPathSeparator(dir.back())) return dir;
  return dir + platform::kPathSeparator;
}

std::string PathJoin(const std::string& dir, const std::string& name) {
  return EnsureTrailingSlash(dir) + name;
}

int GetFileMtime(const std::string& path, uint64_t* mtime) {
  uv_fs_t request;
  // A null callback makes libuv run the query synchronously, so the result is ready on return and
  // no loop is needed.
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

const char* RefusalReason(platform::FileRefusal refusal) {
  switch (refusal) {
    case platform::FileRefusal::kNone:
      break;
    case platform::FileRefusal::kSymbolicLink:
      return "it is a symbolic link";
    case platform::FileRefusal::kNotRegularFile:
      return "it is not a regular file";
    case platform::FileRefusal::kLinkCount:
      return "it has other hard links";
    case platform::FileRefusal::kOtherOwner:
      return "it belongs to another user";
  }
  return "";
}

bool GetLogFileLength(std::FILE* file, uint64_t* length) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file);
  if (end < 0) return false;
  *length = static_cast<uint64_t>(end);
  return true;
}

std::string ReadLogFileBytes(std::FILE* file, uint64_t offset, uint64_t count) {
  std::string bytes(count, '\0');
  const bool read =
      SeekTo(file, offset) && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  BackToEnd(file);
  return read ? bytes : std::string();
}

LogFileScan ScanLogFile(std::FILE* file) {
  LogFileScan scan;
  if (!GetLogFileLength(file, &scan.size)) return scan;
  // The bytes read last, from chunk_offset on.
  std::string chunk;
  uint64_t chunk_offset = 0;
  // The header of the record at offset, read into view; false when it cannot be read.
  auto header_at = [&](uint64_t offset, size_t count, std::string_view* view) {
    // A header that straddles the chunk's end is read afresh: with a full chunk from 0, a 7-byte
    // header at 65532 would end at 65539, past 65536, so the next chunk starts at 65532.
    if (offset < chunk_offset || offset + count > chunk_offset + chunk.size()) {
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(kScanChunk, scan.size - offset)));
      chunk_offset = offset;
      const bool read =
          SeekTo(file, offset) && std::fread(chunk.data(), 1, chunk.size(), file) == chunk.size();
      if (!read) {
        chunk.clear();
        return false;
      }
    }
    *view = std::string_view(chunk).substr(static_cast<size_t>(offset - chunk_offset), count);
    return true;
  };
  std::deque<uint64_t> stream_starts;
  uint64_t offset = 0;
  for (;;) {
    const uint64_t left = scan.size - offset;
    if (left == 0) break;
    std::string_view header;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kRecordHeaderSize));
    if (!header_at(offset, count, &header)) {
      BackToEnd(file);
      scan.whole_bytes = offset;
      scan.stream_starts.assign(stream_starts.begin(), stream_starts.end());
      return scan;
    }
    uint8_t flags = 0;
    size_t body = 0;
    if (left < kRecordHeaderSize) {
      scan.ends_in_cut_record = IsRecordHeaderStart(header);
      break;
    }
    if (!ParseRecordHeader(header, &flags, &body)) break;
    // Subtracting is sound because left is at least a header here; a body that ends exactly at the
    // file's end counts as whole.
    if (left - kRecordHeaderSize < body) {
      scan.ends_in_cut_record = true;
      break;
    }
    if ((flags & kRecordFirst) != 0) {
      // Drops the oldest start to keep the bound: 65636 streams of 8 bytes each leave the first
      // 100 out, and the first kept start is 800.
      if (stream_starts.size() == kLogFileStreamsKept) {
        stream_starts.pop_front();
        scan.earlier_streams_left_out = true;
      }
      stream_starts.push_back(offset);
    }
    offset += kRecordHeaderSize + body;
  }
  BackToEnd(file);
  // Also set when the loop stopped at bytes that are no record: the reads succeeded, and
  // whole_bytes below size tells the rest.
  scan.readable = true;
  scan.whole_bytes = offset;
  scan.stream_starts.assign(stream_starts.begin(), stream_starts.end());
  return scan;
}

bool CutUnfinishedRecord(std::FILE* file, LogFileScan* scan) {
  if (!scan->ends_in_cut_record) return true;
  // On failure the scan stays unchanged and still describes the file. After a cut the stream
  // starts remain valid, as they all lie before whole_bytes.
  if (!platform::TruncateAppendFile(file, scan->whole_bytes)) return false;
  scan->size = scan->whole_bytes;
  scan->ends_in_cut_record = false;
  return true;
}

uint64_t WrittenRecordBytes(std::FILE* file, const LogFileScan& scan, uint64_t end,
                            std::string_view data) {
  if (data.empty() || end == 0) return 0;
  // From a record boundary far enough before end for all of data: the last stream start there,
  // or the file's first byte.
  const uint64_t earliest = end > data.size() ? end - data.size() : 0;
  // Finds the first start beyond earliest, so the one before it is the last at or before it. With
  // starts 0 and 500 and end 900, 300 bytes of data give earliest 600 and reading from 500; 500
  // bytes give 400 and reading from 0.
  const auto after =
      std::upper_bound(scan.stream_starts.begin(), scan.stream_starts.end(), earliest);
  if (after == scan.stream_starts.begin() && scan.earlier_streams_left_out) return 0;
  const uint64_t from = after == scan.stream_starts.begin() ? 0 : *(after - 1);
  // A stream of the logger's own is shorter; the bytes of any longer run are not read.
  if (end - from > data.size() + kStreamRestartBytes + kMaxRecordBytes) return 0;
  return EndsWithRecordsOf(ReadLogFileBytes(file, from, end - from), data);
}

}  // namespace base::log
