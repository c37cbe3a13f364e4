// What the threads of the process wait on, as the kernel reports it. Used to tell whether a
// library's thread pool has started. Callable on any thread.
#ifndef SRC_PLATFORM_THREAD_CENSUS_H_
#define SRC_PLATFORM_THREAD_CENSUS_H_

#include "platform/platform_export.h"

namespace platform {

// Whether a thread of this process is blocked on a lock or condition variable that lies in the
// memory of the loaded object holding address: the workers of a library's thread pool wait so
// for work on the pool's own condition. A thread that is busy, or waits on memory elsewhere,
// is not seen; false as well when the threads' state cannot be read.
PLATFORM_API bool AnyThreadWaitsOnModuleData(const void* address);

}  // namespace platform

#endif  // SRC_PLATFORM_THREAD_CENSUS_H_
