// Mutexes that Clang's thread-safety analysis can check. The standard library's std::mutex and
// std::recursive_mutex carry no annotations here, so a field guarded by one could not be
// checked; Mutex and RecursiveMutex wrap them and behave exactly as they do. MutexLock and
// RecursiveMutexLock hold one for a scope, as std::unique_lock and std::lock_guard would.
//
// A std::condition_variable still does the waiting: wait on MutexLock::Native(), which gives
// the mutex back while the wait blocks and holds it again when the wait returns, so the
// analysis sees it held throughout. Write a predicate wait as a loop around the plain wait, as
// the analysis does not look into a predicate's lambda.
//
// Copying is deleted: a mutex has identity. Every operation has the standard type's contract.
#ifndef SRC_BASE_MUTEX_H_
#define SRC_BASE_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

namespace base {

class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex.lock(); }
  void Unlock() RELEASE() { mutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex;
};

// May be taken again by the thread that holds it. The analysis does not model that: a
// function that takes it while holding it already is flagged, although taking it deeper down
// a call chain (a filter that logs) is not.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex.lock(); }
  void Unlock() RELEASE() { mutex.unlock(); }

 private:
  std::recursive_mutex mutex;
};

// Holds a Mutex from construction to destruction, or to Unlock.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock(mutex.mutex) {}
  ~MutexLock() RELEASE() {}

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex back before the scope ends, and takes it again.
  void Unlock() RELEASE() { lock.unlock(); }
  void Lock() ACQUIRE() { lock.lock(); }

  // The standard lock over the mutex, for std::condition_variable's waits only.
  std::unique_lock<std::mutex>& Native() { return lock; }

 private:
  std::unique_lock<std::mutex> lock;
};

// Holds a RecursiveMutex from construction to destruction.
class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.Lock(); }
  ~RecursiveMutexLock() RELEASE() { mutex.Unlock(); }

  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex;
};

}  // namespace base

#endif  // SRC_BASE_MUTEX_H_
