#include "platform/process.h"

#include <sys/types.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentThreadId() {
  // The id cannot change for the life of the thread, so it is asked of the kernel once.
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace platform
