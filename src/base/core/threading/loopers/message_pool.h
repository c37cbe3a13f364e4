// MessagePool: the nodes of one looper's messages. Posters on any thread take a node for each
// post; the looper's thread, or whichever thread drops a message, gives it back cleared. The
// next post reuses that memory instead of the general allocator freeing on one thread what
// another allocated.
//
// Given-back nodes wait in chains of at most kTakeBatch. A poster takes one chain at a time
// into a small cache of its own thread, from which its next posts take nodes without touching
// anything shared; so a thread keeps at most one batch of a pool's nodes, also once it has gone
// idle, and the rest stay for other posters. The pool keeps at most kMaxSpare given-back nodes;
// beyond that they are freed. A thread's cache holds nodes of at most kCachedPools pools and
// frees those of the pool it drops, and all of them when the thread ends, so that a pool may be
// destroyed while threads still cache its nodes. Thread-safe.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_POOL_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/threading/loopers/queued_message.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base::threading {

class MessagePool {
 public:
  // Given-back nodes kept for later posts: enough for a burst of some thousands of messages to
  // come back and go round again without the allocator, some megabytes at most.
  static constexpr size_t kMaxSpare = 16384;
  // Nodes a thread takes from the spare ones at a time, and so the most its cache keeps of one
  // pool: one shared lock for that many posts, some kilobytes per thread.
  static constexpr size_t kTakeBatch = 64;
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
  // Nodes linked through next, from first to last.
  struct Chain {
    QueuedMessage* first;
    QueuedMessage* last;
    size_t count;
  };

  // A chain of spare nodes, the one given back last; null when there is none.
  QueuedMessage* TakeChain();
  // Keeps chain among the spare nodes; false, keeping nothing, when they would pass kMaxSpare.
  bool KeepChain(Chain chain);

  // Tells this pool's nodes apart in the threads' caches, where an address could be reused.
  const uint64_t serial;
  // Apart from serial, which every post reads.
  alignas(64) Mutex spare_mutex;
  // Each chain but the last holds, with the one after it, more than kTakeBatch nodes, so that
  // a list given back a few nodes at a time still goes out in batches.
  std::vector<Chain> spare GUARDED_BY(spare_mutex);
  // The nodes in spare. Written under spare_mutex; read without it by a taker, which looks
  // for spare nodes before it takes the lock.
  std::atomic<size_t> spare_count = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_POOL_H_
