// The file and lines under which the watchdog's tasks are posted and its faults are recorded:
// watchdog reports, message names and log records carry them. They are an output
// contract, not a statement of where the code stands: a task or record says
// "watchdog_impl.cc" and the line given here whether the watchdog or one of its checkers
// (looper_checker_impl.cc, msg_checker_impl.cc) posts it, and none of them may change when code
// moves. Private to those three files.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_WATCHDOG_IMPL_SITES_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_WATCHDOG_IMPL_SITES_H_

#include "base/source_site.h"

namespace base::threading::watchdog_impl_sites {

inline constexpr char kFile[] = "watchdog_impl.cc";

// SetCheckConfig without a configuration (level 1).
inline constexpr SourceSite kCheckConfigMissing{kFile, 71};

// The looper checker's cycle, on the monitor looper unless said otherwise.
inline constexpr SourceSite kDelayedStartTask{kFile, 160};
inline constexpr SourceSite kStartTask{kFile, 162};
// The ping, on the watched looper.
inline constexpr SourceSite kPingTask{kFile, 172};
inline constexpr SourceSite kTimeoutTask{kFile, 183};
// An after event without its before event (level 1).
inline constexpr SourceSite kUnmatchedAfterRun{kFile, 217};
inline constexpr SourceSite kSevereFollowUpTask{kFile, 251};

// The reports, each a task on the monitor looper that calls the observers.
inline constexpr SourceSite kMessageOverdueReport{kFile, 278};
inline constexpr SourceSite kLooperOverdueReport{kFile, 298};
inline constexpr SourceSite kLooperOverdueDetectReport{kFile, 318};
inline constexpr SourceSite kLooperSevereOverdueDetectReport{kFile, 338};
inline constexpr SourceSite kMessageBeforeRunReport{kFile, 392};
inline constexpr SourceSite kMessageAfterRunReport{kFile, 410};
inline constexpr SourceSite kMessageOverdueDetectReport{kFile, 428};

// The message checker's overdue-detect task.
inline constexpr SourceSite kOverdueDetectTask{kFile, 459};

}  // namespace base::threading::watchdog_impl_sites

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_WATCHDOG_IMPL_SITES_H_
