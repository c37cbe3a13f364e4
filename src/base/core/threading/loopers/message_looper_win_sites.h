// The file and lines that the two failure records of the window looper's WakeUp carry. They
// are an output contract, not a statement of where the code stands: neither
// may change when code moves. Private to message_looper_win.cc.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_WIN_SITES_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_WIN_SITES_H_

#include "base/source_site.h"

namespace base::threading::message_looper_win_sites {

inline constexpr char kFile[] = "message_looper_win.cc";

// The window's timer could not be set (level 1).
inline constexpr SourceSite kSetTimerError{kFile, 97};
// The wake-up message could not be posted (level 1).
inline constexpr SourceSite kPostMessageError{kFile, 105};

}  // namespace base::threading::message_looper_win_sites

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_WIN_SITES_H_
