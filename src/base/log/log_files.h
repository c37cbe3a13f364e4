// Paths of the logger's files: joining a directory and a name, the trailing separator rule,
// file status queries, and the words for a file refused under one of the logger's names. The
// logger's worker (logger_worker.cc) builds its hourly log file and cache paths with these.
// Stateless; any thread.
#ifndef SRC_BASE_LOG_LOG_FILES_H_
#define SRC_BASE_LOG_LOG_FILES_H_

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace base::log {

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

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOG_FILES_H_
