// Identity of the calling thread and process, as the kernel numbers them.
#ifndef SRC_PLATFORM_PROCESS_H_
#define SRC_PLATFORM_PROCESS_H_

#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// The kernel's id of the calling thread (gettid). Callable on any thread.
PLATFORM_API uint32_t CurrentThreadId();

// The id of this process (getpid).
PLATFORM_API uint32_t CurrentProcessId();

}  // namespace platform

#endif  // SRC_PLATFORM_PROCESS_H_
