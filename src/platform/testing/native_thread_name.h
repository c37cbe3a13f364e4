// The calling thread's name as the kernel, debuggers and tools like top show it: what
// SetNativeThreadName left there.
#ifndef SRC_PLATFORM_TESTING_NATIVE_THREAD_NAME_H_
#define SRC_PLATFORM_TESTING_NATIVE_THREAD_NAME_H_

#include <string>

namespace platform {

// The calling thread's name as the kernel keeps it (at most 15 bytes); empty when it cannot be
// read.
std::string GetNativeThreadName();

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_NATIVE_THREAD_NAME_H_
