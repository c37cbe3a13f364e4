#include "base/core/threading/primitives/thread_slots.h"

#include <uv.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace base::threading {
namespace {

struct ThreadSlotHolder {
  ThreadSlotHolder(void* value, ThreadSlotDeleter deleter)
      : value(value), deleter(std::move(deleter)) {}
  ~ThreadSlotHolder() {
    if (deleter) deleter(value);
  }
  ThreadSlotHolder(const ThreadSlotHolder&) = delete;
  ThreadSlotHolder& operator=(const ThreadSlotHolder&) = delete;

  void* value;
  ThreadSlotDeleter deleter;
};

using ThreadSlotMap = std::map<std::string, std::unique_ptr<ThreadSlotHolder>>;

thread_local uint64_t t_changes = 1;

uv_once_t g_key_once = UV_ONCE_INIT;
uv_key_t g_key;

void CreateKey() {
  if (uv_key_create(&g_key) != 0) std::abort();
}

ThreadSlotMap* CurrentMap() {
  uv_once(&g_key_once, CreateKey);
  return static_cast<ThreadSlotMap*>(uv_key_get(&g_key));
}

}  // namespace

void EnsureThreadSlots() {
  if (CurrentMap() == nullptr) uv_key_set(&g_key, new ThreadSlotMap());
}

void* GetThreadSlot(const std::string& name) {
  ThreadSlotMap* map = CurrentMap();
  if (map == nullptr) return nullptr;
  auto it = map->find(name);
  if (it == map->end() || !it->second) return nullptr;
  return it->second->value;
}

void SetThreadSlot(const std::string& name, void* value, ThreadSlotDeleter deleter) {
  ThreadSlotMap* map = CurrentMap();
  if (map == nullptr) std::abort();
  auto holder = std::make_unique<ThreadSlotHolder>(value, std::move(deleter));
  std::unique_ptr<ThreadSlotHolder>& entry = (*map)[name];
  // Swap first, release after: the entry already holds the new value when the old deleter
  // runs.
  std::unique_ptr<ThreadSlotHolder> old = std::exchange(entry, std::move(holder));
  ++t_changes;
  old.reset();
}

void ClearThreadSlots() {
  ThreadSlotMap* map = CurrentMap();
  if (map == nullptr) return;
  while (!map->empty()) {
    auto last = std::prev(map->end());
    ++t_changes;
    last->second.reset();
    map->erase(last);
  }
  delete map;
  uv_key_set(&g_key, nullptr);
  ++t_changes;
}

uint64_t ThreadSlotChanges() { return t_changes; }

}  // namespace base::threading
