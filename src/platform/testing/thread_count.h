// How many threads the process has right now, as the kernel counts them: to check that an
// operation started or ended no thread. Callable on any thread.
#ifndef SRC_PLATFORM_TESTING_THREAD_COUNT_H_
#define SRC_PLATFORM_TESTING_THREAD_COUNT_H_

#include <chrono>
#include <cstddef>

namespace platform {

// The number of live threads of this process, the caller included; 0 when it cannot be read.
size_t LiveThreadCount();

// Whether LiveThreadCount comes to expected within limit. A thread whose join has returned
// can stay in the kernel's count for a moment while it is taken down, so a count right after
// threads were joined may still include them.
bool LiveThreadCountComesTo(size_t expected, std::chrono::milliseconds limit);

// LiveThreadCount once the run-time's own threads are up. Some start along with the process's
// first new thread (ThreadSanitizer's background thread), so a count taken before any thread
// started would be short of them for good; this starts and joins one thread first and waits
// for it to leave the count. 0 when the count cannot be read or does not settle.
size_t BaselineThreadCount();

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_THREAD_COUNT_H_
