// The file and lines that the log records of the looper threads and of the engine carry. They
// are an output contract, not a statement of where the code stands: a record says
// "looper_thread.cc" and the line given here whichever file writes it, and none of these may
// change when code moves. Private to looper_thread.cc and engine.cc.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_THREAD_SITES_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_THREAD_SITES_H_

#include "base/source_site.h"

namespace base::threading::looper_thread_sites {

inline constexpr char kFile[] = "looper_thread.cc";

// A new looper thread has started (LooperThreadImpl, level 6).
inline constexpr SourceSite kLooperStarted{kFile, 179};
// LooperById while the engine is down (level 3).
inline constexpr SourceSite kEngineNotInit{kFile, 412};
// IdFromLooper while the engine is down (level 6).
inline constexpr SourceSite kHostMutexNull{kFile, 454};

// The engine's other records, at the lines they had when the engine was written in
// looper_thread.cc.
// A numbered looper thread did not start (LooperThreadHost, level 1).
inline constexpr SourceSite kLooperNotStarted{kFile, 196};
// The watchdog's thread did not start (LooperThreadHost, level 1).
inline constexpr SourceSite kWatchdogThreadNotStarted{kFile, 205};
// UnInitEngine called on one of the engine's own looper threads (level 1).
inline constexpr SourceSite kUnInitRefused{kFile, 280};

}  // namespace base::threading::looper_thread_sites

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_THREAD_SITES_H_
