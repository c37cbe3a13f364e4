#include "base/core/threading/signal_mutex.h"

namespace base {

void signal_mutex::Signal() {
  std::lock_guard<std::mutex> lock(mutex);
  signaled = true;
  condition.notify_all();
}

void signal_mutex::Wait() {
  std::unique_lock<std::mutex> lock(mutex);
  condition.wait(lock, [this] { return signaled; });
}

}  // namespace base
