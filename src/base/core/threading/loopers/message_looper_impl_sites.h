// The file and lines that the log records and queued tasks of MessageLooperImpl carry. They
// are an output contract, not a statement of where the code stands: none of
// them may change when code moves. Private to message_looper_impl.cc.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_IMPL_SITES_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_IMPL_SITES_H_

#include "base/source_site.h"

namespace base::threading::message_looper_impl_sites {

inline constexpr char kFile[] = "message_looper_impl.cc";

// A null message, refused (level 1).
inline constexpr SourceSite kNullMessage{kFile, 103};
// A post from an isolate looper to the main looper, refused (level 1).
inline constexpr SourceSite kIsolatePost{kFile, 142};
// A post with a negative or overflowing delay, refused (level 1).
inline constexpr SourceSite kBadDelay{kFile, 151};
// The task that Terminate queues to stop the platform loop.
inline constexpr SourceSite kStopTask{kFile, 321};
// The task that SetWatchdog queues from another thread.
inline constexpr SourceSite kSetWatchdogTask{kFile, 338};

}  // namespace base::threading::message_looper_impl_sites

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_IMPL_SITES_H_
