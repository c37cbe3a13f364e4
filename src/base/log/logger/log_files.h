// The logger's files: joining a directory and a name, the trailing separator rule and file
// status queries, by which the logger's worker (logger_worker.cc) builds and checks its hourly
// log file and cache paths; the words for a file refused under one of the logger's names; and
// reading a log file's records back by their headers, which the worker does before it appends
// to a file that it did not write itself. The path functions are stateless and callable on any
// thread; the file functions take a stream opened for appending with reading allowed and use it
// on the calling thread, moving its position.
#ifndef SRC_BASE_LOG_LOGGER_LOG_FILES_H_
#define SRC_BASE_LOG_LOGGER_LOG_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace base::log {

// How many of a log file's stream starts ScanLogFile keeps, the last ones: some 51 200 bytes of
// records each in a file of the logger's own, a bound on memory in any other.
inline constexpr size_t kLogFileStreamsKept = 65536;
// Size of the cache file in bytes.
inline constexpr uint64_t kMmapCacheSize = 153600;
// Appended to the prefix to name the cache file.
inline constexpr char kMmapCacheSuffix[] = ".log.mmap3";

// dir with a separator added unless it is empty or already ends with "/" or "\".
std::string EnsureTrailingSlash(const std::string& dir);

// dir joined with name by the trailing separator rule.
std::string PathJoin(const std::string& dir, const std::string& name);

// The result of a status query of path (0 on success, a negative error otherwise); the
// last-modification time in seconds since the epoch is stored in *mtime only on success.
int GetFileMtime(const std::string& path, uint64_t* mtime);

// Whether a status query of path succeeds.
bool PathExists(const std::string& path);

// Why a file found under one of the logger's names is not used, in the words of the logger's
// report ("it is not a regular file"); empty for kNone.
const char* RefusalReason(platform::FileRefusal refusal);

// A log file as its record headers show it, read from its first byte.
struct LogFileScan {
  bool readable = false;  // whether the file could be read to its end
  uint64_t size = 0;      // its length
  // Bytes of its leading whole, well-formed records (ScanRecords' rules).
  uint64_t whole_bytes = 0;
  // Whether the bytes behind those are one record cut short, as a write that stopped part way
  // leaves: the start of a header, or a header whose body runs past the end. Bytes behind the
  // whole records that are not that are not records at all, and are left alone.
  bool ends_in_cut_record = false;
  // Offsets of the whole records marked first in their stream, ascending: the last
  // kLogFileStreamsKept of them, which reach far enough back from the end for the worker's needs.
  std::vector<uint64_t> stream_starts;
  // Whether earlier stream starts than those were left out.
  bool earlier_streams_left_out = false;

  // Whether the file holds whole records only, from its first byte to its last.
  bool AllWhole() const { return readable && whole_bytes == size; }
};

// Reads the records of file back by their headers. An unreadable file gives readable false.
LogFileScan ScanLogFile(std::FILE* file);

// Cuts a record cut short (ends_in_cut_record) off the end of file, so that the file ends on a
// whole record, and updates *scan. Returns false when the file could not be cut.
bool CutUnfinishedRecord(std::FILE* file, LogFileScan* scan);

// The count bytes of file from offset; empty when they cannot all be read.
std::string ReadLogFileBytes(std::FILE* file, uint64_t offset, uint64_t count);

// How many of data's first bytes, a run of its leading whole records, the whole records of file
// that end at offset end (a record boundary within whole_bytes, or the file's length) already are,
// scan being file's scan: what a write of data that a kill cut short, or one made before the
// data's own copy was emptied, left there. 0 when none.
uint64_t WrittenRecordBytes(std::FILE* file, const LogFileScan& scan, uint64_t end,
                            std::string_view data);

// Stores the length of file in *length. Returns false when it cannot be had.
bool GetLogFileLength(std::FILE* file, uint64_t* length);

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_LOG_FILES_H_
