// The file and lines that the logger worker's reports about its own files carry. They are an
// output contract, not a statement of where the code stands: these records say "log_files.cc"
// and the line given here, the lines they had when the worker half was written in
// log_files.cc, and none of them may change when code moves. Private to logger_worker.cc.
#ifndef SRC_BASE_LOG_LOGGER_LOG_FILES_SITES_H_
#define SRC_BASE_LOG_LOGGER_LOG_FILES_SITES_H_

#include "base/source_site.h"

namespace base::log::log_files_sites {

inline constexpr char kFile[] = "log_files.cc";

// How many records were dropped, and why the first was (ReportDrops, level 1).
inline constexpr SourceSite kRecordsDropped{kFile, 219};
// Bytes that a closed file did not take (Close, level 1).
inline constexpr SourceSite kUnwrittenDropped{kFile, 335};
// A recovered cache's bytes that are not whole records (RecoverMmapCache, level 1).
inline constexpr SourceSite kCacheBytesLeftOut{kFile, 413};
// A recovered cache's records that go on from another deflate stream (RecoverMmapCache,
// level 1).
inline constexpr SourceSite kCacheRecordsLeftOut{kFile, 454};

}  // namespace base::log::log_files_sites

#endif  // SRC_BASE_LOG_LOGGER_LOG_FILES_SITES_H_
