// How many threads the process has right now, as the kernel counts them, and what they wait
// on. Used to check that an operation started or ended no thread, and to tell whether a
// library's thread pool has started. Callable on any thread.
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

// Whether a thread of this process is blocked on a lock or condition variable that lies in the
// memory of the loaded object holding address: the workers of a library's thread pool wait so
// for work on the pool's own condition. A thread that is busy, or waits on memory elsewhere,
// is not seen; false as well when the threads' state cannot be read.
PLATFORM_API bool AnyThreadWaitsOnModuleData(const void* address);

}  // namespace platform

#endif  // SRC_PLATFORM_THREAD_CENSUS_H_
