// How many threads the process has right now, as the kernel counts them. Used to check that
// an operation started or ended no thread. Callable on any thread.
#ifndef SRC_PLATFORM_THREAD_CENSUS_H_
#define SRC_PLATFORM_THREAD_CENSUS_H_

#include <chrono>
#include <cstddef>

#include "platform/platform_export.h"

namespace platform {

// The number of live threads of this process, the caller included; 0 when it cannot be read.
PLATFORM_API size_t LiveThreadCount();

// Whether LiveThreadCount comes to expected within limit. A thread whose join has returned
// can stay in the kernel's count for a moment while it is taken down, so a count right after
// threads were joined may still include them.
PLATFORM_API bool LiveThreadCountComesTo(size_t expected, std::chrono::milliseconds limit);

}  // namespace platform

#endif  // SRC_PLATFORM_THREAD_CENSUS_H_
