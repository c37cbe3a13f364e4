#include "base/core/threading/primitives/signal_mutex.h"

namespace base {

void signal_mutex::Signal() {
  MutexLock lock(mutex);
  signaled = true;
  condition.notify_all();
}

void signal_mutex::Wait() {
  MutexLock lock(mutex);
  while (!signaled) condition.wait(lock.Native());
}

bool signal_mutex::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mutex);
  while (!signaled) {
    if (condition.wait_until(lock.Native(), deadline) == std::cv_status::timeout) return signaled;
  }
  return true;
}

}  // namespace base
