// The file and lines that the records of LoggerImpl's own reports carry. They are an output
// contract, not a statement of where the code stands: none of them may change when code moves.
// Private to logger.cc.
#ifndef SRC_BASE_LOG_LOGGER_LOGGER_SITES_H_
#define SRC_BASE_LOG_LOGGER_LOGGER_SITES_H_

#include "base/source_site.h"

namespace base::log::logger_sites {

inline constexpr char kFile[] = "logger.cc";

// Records the queue dropped while the worker made no progress (WriteQueuedRecord, level 1).
inline constexpr SourceSite kQueueDropped{kFile, 242};
// A log directory that is not valid UTF-8 (SetLogDir, level 1).
inline constexpr SourceSite kInvalidLogDir{kFile, 249};

}  // namespace base::log::logger_sites

#endif  // SRC_BASE_LOG_LOGGER_LOGGER_SITES_H_
