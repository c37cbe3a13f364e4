// Per-thread named slots: each thread keeps its own ordered table of untyped values, found by
// name and released by a deleter that the owner supplies. A thread's table is touched only
// by that thread, so no operation takes a lock; the only shared state is the libuv
// thread-local key, created once per process.
#ifndef SRC_BASE_CORE_THREADING_PRIMITIVES_THREAD_SLOTS_H_
#define SRC_BASE_CORE_THREADING_PRIMITIVES_THREAD_SLOTS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace base::threading {

using ThreadSlotDeleter = std::function<void(void*)>;

// Creates the calling thread's slot map if it has none.
void EnsureThreadSlots();

// The value stored under name on the calling thread, or null when there is no map or no such
// entry. Creates nothing.
void* GetThreadSlot(const std::string& name);

// Stores value with a copy of deleter under name. A replaced entry's deleter runs with its
// old value, even when that equals the new one. The calling thread must have called
// EnsureThreadSlots: without a map the process aborts.
void SetThreadSlot(const std::string& name, void* value, ThreadSlotDeleter deleter);

// Runs every entry's deleter in descending order of the names, frees the map and leaves the
// thread without one. A deleter must not use the slots of its thread. No-op without a map.
void ClearThreadSlots();

// A count of the calling thread's slot changes, never 0: code that keeps what it found in a
// slot looks again once the count has moved. Every store and every entry cleared moves it,
// before any deleter runs.
uint64_t ThreadSlotChanges();

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_PRIMITIVES_THREAD_SLOTS_H_
