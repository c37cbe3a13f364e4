#include "platform/testing/thread_waits.h"

#include <sys/syscall.h>

#include <fstream>
#include <string>

namespace platform {

bool ThreadWaitsOnFutex(uint32_t thread_id) {
  // The system call the thread is blocked in, first: "running" when it is in none.
  std::ifstream file("/proc/self/task/" + std::to_string(thread_id) + "/syscall");
  long number = -1;
  return static_cast<bool>(file >> number) && number == SYS_futex;
}

}  // namespace platform
