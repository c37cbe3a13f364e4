// signal_mutex: a one-shot signal between threads, a flag guarded by a mutex with a condition
// variable to wait on. Used for the start handshake of a new looper thread and for the
// logger's Flush. Any thread may signal or wait; waiting returns at once once signaled,
// however the wake-ups fall.
#ifndef SRC_BASE_CORE_THREADING_PRIMITIVES_SIGNAL_MUTEX_H_
#define SRC_BASE_CORE_THREADING_PRIMITIVES_SIGNAL_MUTEX_H_

#include <chrono>
#include <condition_variable>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

struct signal_mutex {
  // Sets the flag and wakes every waiter.
  void Signal();
  // Blocks until the flag is set.
  void Wait();
  // Blocks until the flag is set or deadline has passed; returns whether it is set.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

  bool signaled GUARDED_BY(mutex) = false;
  Mutex mutex;
  std::condition_variable condition;
};

}  // namespace base

#endif  // SRC_BASE_CORE_THREADING_PRIMITIVES_SIGNAL_MUTEX_H_
