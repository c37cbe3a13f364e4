#include "base/core/threading/loopers/message_pool.h"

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
  MutexLock lock(spare_mutex);
  for (const Chain& chain : spare) Free(chain.first);
}

QueuedMessage* MessagePool::Take() {
  QueuedMessage*& cached = t_cache.Nodes(serial);
  if (cached == nullptr && spare_count.load(std::memory_order_relaxed) != 0) {
    cached = TakeChain();
  }
  QueuedMessage* node = cached;
  if (node == nullptr) return new QueuedMessage;
  cached = node->next;
  node->next = nullptr;
  return node;
}

void MessagePool::Give(QueuedMessage* list) {
  while (list != nullptr) {
    // Cut into chains here, outside the lock: a looper gives back what it ran a batch at a
    // time, and each batch goes to one taker.
    Chain chain{list, list, 1};
    while (chain.count < kTakeBatch && chain.last->next != nullptr) {
      chain.last = chain.last->next;
      ++chain.count;
    }
    list = std::exchange(chain.last->next, nullptr);
    if (!KeepChain(chain)) {
      Free(chain.first);
      Free(list);
      return;
    }
  }
}

QueuedMessage* MessagePool::TakeChain() {
  MutexLock lock(spare_mutex);
  if (spare.empty()) return nullptr;
  const Chain chain = spare.back();
  spare.pop_back();
  spare_count.store(spare_count.load(std::memory_order_relaxed) - chain.count,
                    std::memory_order_relaxed);
  return chain.first;
}

bool MessagePool::KeepChain(Chain chain) {
  MutexLock lock(spare_mutex);
  const size_t held = spare_count.load(std::memory_order_relaxed);
  if (held + chain.count > kMaxSpare) return false;
  spare_count.store(held + chain.count, std::memory_order_relaxed);
  // A short chain joins the last one while the two fit in a batch.
  if (!spare.empty() && spare.back().count + chain.count <= kTakeBatch) {
    Chain& last = spare.back();
    chain.last->next = last.first;
    last.first = chain.first;
    last.count += chain.count;
    return true;
  }
  spare.push_back(chain);
  return true;
}

}  // namespace base::threading
