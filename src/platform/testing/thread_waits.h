// For tests that must know when another thread has come to block: whether a thread of this
// process waits in the kernel on a lock, a condition or an atomic wait, as the kernel reports
// it. Test code only; any thread.
#ifndef SRC_PLATFORM_TESTING_THREAD_WAITS_H_
#define SRC_PLATFORM_TESTING_THREAD_WAITS_H_

#include <cstdint>

namespace platform {

// Whether the thread of this process with thread_id (as CurrentThreadId gives it) is blocked
// in a futex wait now; false when it runs, waits otherwise, has ended or cannot be read.
bool ThreadWaitsOnFutex(uint32_t thread_id);

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_THREAD_WAITS_H_
