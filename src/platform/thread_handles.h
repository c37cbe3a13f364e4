// Thread handles: values that name a thread, in place of the kernel's thread handles. A
// duplicated handle stays valid until it is closed, exactly once; the pseudo-handle names
// whichever thread uses it and is never closed. Any thread may use any handle.
#ifndef SRC_PLATFORM_THREAD_HANDLES_H_
#define SRC_PLATFORM_THREAD_HANDLES_H_

#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

using ThreadHandle = void*;

// The value that names no handle, all bits set.
inline ThreadHandle const kInvalidThreadHandle = reinterpret_cast<ThreadHandle>(~uintptr_t{0});

// The handle that stands for the calling thread, wherever it is used.
PLATFORM_API ThreadHandle CurrentThreadPseudoHandle();

// A new handle naming the calling thread; null when none can be made.
PLATFORM_API ThreadHandle DuplicateCurrentThreadHandle();

// Closes a handle made by DuplicateCurrentThreadHandle; true when it was open. False, changing
// nothing, for the pseudo-handle, a closed handle or any other value.
PLATFORM_API bool CloseThreadHandle(ThreadHandle handle);

// For tests: the id (as CurrentThreadId gives it) of the thread a handle names, the calling
// thread's for the pseudo-handle, 0 for a closed or unknown handle. The module never calls it.
PLATFORM_API uint32_t ThreadIdOfHandleForTesting(ThreadHandle handle);

}  // namespace platform

#endif  // SRC_PLATFORM_THREAD_HANDLES_H_
