#include "base/core/threading/message_pool.h"

#include <unordered_map>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base::threading {
namespace {

std::atomic<uint64_t> g_next_serial = 1;

void Free(QueuedMessage* list) {
  while (list != nullptr) {
    QueuedMessage* next = list->next;
    delete list;
    list = next;
  }
}

// The pools alive, by serial, so that a thread dropping its cached nodes of a pool can give
// them back to it while it lives, and free them once it has gone.
struct Registry {
  Mutex mutex;
  std::unordered_map<uint64_t, MessagePool*> pools GUARDED_BY(mutex);
};

Registry& Pools() {
  static Registry* registry = new Registry;
  return *registry;
}

void GiveBackOrFree(uint64_t serial, QueuedMessage* nodes) {
  if (nodes == nullptr) return;
  Registry& registry = Pools();
  MutexLock lock(registry.mutex);
  auto it = registry.pools.find(serial);
  if (it == registry.pools.end()) {
    Free(nodes);
    return;
  }
  // The pool's destructor waits for the registry's mutex, so the pool lives through this.
  it->second->Give(nodes);
}

// The nodes one thread has taken from pools and not used yet, by pool serial; the slot used
// least recently makes room for a new pool.
class ThreadCache {
 public:
  ~ThreadCache() {
    for (Slot& slot : slots) GiveBackOrFree(slot.serial, slot.nodes);
  }

  // The list of serial, made when missing.
  QueuedMessage*& Nodes(uint64_t serial) {
    Slot* oldest = &slots[0];
    for (Slot& slot : slots) {
      if (slot.serial == serial) {
        slot.used = ++clock;
        return slot.nodes;
      }
      if (slot.used < oldest->used) oldest = &slot;
    }
    GiveBackOrFree(oldest->serial, oldest->nodes);
    *oldest = Slot{serial, nullptr, ++clock};
    return oldest->nodes;
  }

 private:
  struct Slot {
    uint64_t serial = 0;
    QueuedMessage* nodes = nullptr;
    uint64_t used = 0;
  };
  Slot slots[MessagePool::kCachedPools];
  uint64_t clock = 0;
};

thread_local ThreadCache t_cache;

}  // namespace

MessagePool::MessagePool() : serial(g_next_serial.fetch_add(1)) {
  Registry& registry = Pools();
  MutexLock lock(registry.mutex);
  registry.pools.emplace(serial, this);
}

MessagePool::~MessagePool() {
  {
    Registry& registry = Pools();
    MutexLock lock(registry.mutex);
    registry.pools.erase(serial);
  }
  Free(spare.exchange(nullptr));
}

QueuedMessage* MessagePool::Take() {
  QueuedMessage*& cached = t_cache.Nodes(serial);
  if (cached == nullptr && spare.load(std::memory_order_relaxed) != nullptr) {
    // Taken whole: one exchange for many posts, and no other taker's pop to race with.
    cached = spare.exchange(nullptr, std::memory_order_acquire);
    spare_count.store(0, std::memory_order_relaxed);
  }
  QueuedMessage* node = cached;
  if (node == nullptr) return new QueuedMessage;
  cached = node->next;
  node->next = nullptr;
  return node;
}

void MessagePool::Give(QueuedMessage* list) {
  if (list == nullptr) return;
  // Kept up to the limit, as far as the count can tell while other threads give and take;
  // the rest goes back to the allocator.
  const size_t held = spare_count.load(std::memory_order_relaxed);
  const size_t room = held < kMaxSpare ? kMaxSpare - held : 0;
  if (room == 0) {
    Free(list);
    return;
  }
  QueuedMessage* last = list;
  size_t count = 1;
  while (last->next != nullptr && count < room) {
    last = last->next;
    ++count;
  }
  Free(std::exchange(last->next, nullptr));
  spare_count.fetch_add(count, std::memory_order_relaxed);
  QueuedMessage* top = spare.load(std::memory_order_relaxed);
  do {
    last->next = top;
  } while (!spare.compare_exchange_weak(top, list, std::memory_order_release,
                                        std::memory_order_relaxed));
}

}  // namespace base::threading
