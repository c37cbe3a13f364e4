// Naming of the calling thread as the kernel, debuggers and tools like top show it.
#ifndef SRC_PLATFORM_THREAD_NAME_H_
#define SRC_PLATFORM_THREAD_NAME_H_

#include "platform/platform_export.h"

namespace platform {

// Names the calling thread. The kernel keeps at most 15 bytes of a name; a longer name is
// cut to its first 15 bytes, never rejected. A null or empty name changes nothing.
PLATFORM_API void SetNativeThreadName(const char* name);

}  // namespace platform

#endif  // SRC_PLATFORM_THREAD_NAME_H_
