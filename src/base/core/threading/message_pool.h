// MessagePool: the nodes of one looper's messages. Posters on any thread take a node for each
// post; the looper's thread, or whichever thread drops a message, gives it back cleared. The
// next post reuses that memory instead of the general allocator freeing on one thread what
// another allocated.
//
// Given-back nodes collect in a list that posters take whole, in one exchange, into a small
// cache of their own thread, from which their next posts take nodes without touching anything
// shared. The pool keeps at most kMaxSpare given-back nodes; beyond that they are freed. A
// thread's cache holds nodes of at most kCachedPools pools and frees those of the pool it
// drops, and all of them when the thread ends, so that a pool may be destroyed while threads
// still cache its nodes. Thread-safe.
#ifndef SRC_BASE_CORE_THREADING_MESSAGE_POOL_H_
#define SRC_BASE_CORE_THREADING_MESSAGE_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/core/threading/queued_message.h"

namespace base::threading {

class MessagePool {
 public:
  // Given-back nodes kept for later posts: enough for a burst of some thousands of messages to
  // come back and go round again without the allocator, some megabytes at most.
  static constexpr size_t kMaxSpare = 16384;
  // Pools whose nodes one thread's cache holds at a time.
  static constexpr size_t kCachedPools = 4;

  MessagePool();
  // Frees the given-back nodes.
  ~MessagePool();

  MessagePool(const MessagePool&) = delete;
  MessagePool& operator=(const MessagePool&) = delete;

  // A node of this pool, or a new one. Any thread.
  QueuedMessage* Take();
  // Gives back the nodes of a list linked through next, whose work has been cleared. Any
  // thread.
  void Give(QueuedMessage* list);

 private:
  // Tells this pool's nodes apart in the threads' caches, where an address could be reused.
  const uint64_t serial;
  // Given-back nodes, linked through next; apart from serial, which every post reads.
  alignas(64) std::atomic<QueuedMessage*> spare = nullptr;
  // About how many nodes spare holds: raised by Give, zeroed by whoever takes spare.
  std::atomic<size_t> spare_count = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_MESSAGE_POOL_H_
