#include "base/log/log_task_queue.h"

#include <new>
#include <system_error>
#include <utility>

#include "base/core/threading/module_lifetime.h"
#include "base/core/threading/thread_naming.h"
#include "base/core/threading/thread_slots.h"

namespace base::log {
namespace {

// A chunk holds some hundreds of typical records; an entry larger than a quarter of one goes
// to the heap alone, so that a chunk is not retired half empty for it.
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kEntryAlignment = alignof(std::max_align_t);

constexpr size_t RoundUp(size_t size) {
  return (size + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
}

class TaskEntry final : public LogTaskQueue::Entry {
 public:
  explicit TaskEntry(LogTaskQueue::Task task) : task(std::move(task)) {}
  void Run() override { task(); }

 private:
  LogTaskQueue::Task task;
};

}  // namespace

// Memory for entries, filled front to back. refs counts one for being the current chunk and
// one for each entry built in it and not yet destroyed; the chunk is empty when it drops to 0.
class LogTaskQueue::Chunk {
 public:
  static Chunk* Make() { return new (::operator new(kChunkBytes)) Chunk(); }
  static void Free(Chunk* chunk) {
    chunk->~Chunk();
    ::operator delete(chunk);
  }

  // Entry memory at used, or null when size does not fit behind it.
  void* Take(size_t size) {
    if (kHeader + used + size > kChunkBytes) return nullptr;
    void* memory = reinterpret_cast<char*>(this) + kHeader + used;
    used += size;
    refs.fetch_add(1, std::memory_order_relaxed);
    return memory;
  }
  // Starts an emptied chunk over as the current one.
  void Reset() {
    used = 0;
    refs.store(1, std::memory_order_relaxed);
  }

  static constexpr size_t kHeader = RoundUp(sizeof(std::atomic<size_t>) + sizeof(size_t));
  std::atomic<size_t> refs{1};
  // Under the queue's mutex, which the analysis cannot name from here.
  size_t used = 0;
};

static_assert(sizeof(LogTaskQueue::Chunk) <= LogTaskQueue::Chunk::kHeader);

LogTaskQueue::~LogTaskQueue() {
  {
    MutexLock lock(mutex);
    stopped = true;
  }
  cond.notify_all();
  JoinWorker();
  // Entries posted to a queue whose worker never started.
  while (head != nullptr) {
    Entry* next = head->next;
    Destroy(head);
    head = next;
  }
  tail = nullptr;
  if (current != nullptr) Unref(std::exchange(current, nullptr));
  if (Chunk* chunk = spare.exchange(nullptr)) Chunk::Free(chunk);
}

void* LogTaskQueue::Carve(size_t size, Chunk*& chunk) {
  size = RoundUp(size);
  if (size > kChunkBytes / 4) {
    chunk = nullptr;
    return ::operator new(size);
  }
  if (current != nullptr) {
    if (void* memory = current->Take(size)) {
      chunk = current;
      return memory;
    }
    // Full: the chunk goes once the worker has destroyed its last entry.
    Unref(std::exchange(current, nullptr));
  }
  current = spare.exchange(nullptr, std::memory_order_acquire);
  if (current != nullptr) {
    current->Reset();
  } else {
    current = Chunk::Make();
  }
  chunk = current;
  return current->Take(size);
}

void LogTaskQueue::Link(Entry* entry) {
  if (tail == nullptr) {
    head = entry;
  } else {
    tail->next = entry;
  }
  tail = entry;
}

void LogTaskQueue::Destroy(Entry* entry) {
  Chunk* chunk = entry->chunk;
  entry->~Entry();
  if (chunk == nullptr) {
    ::operator delete(entry);
  } else {
    Unref(chunk);
  }
}

void LogTaskQueue::Unref(Chunk* chunk) {
  if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Keep the newest emptied chunk, whose pages are warm, for the next one needed.
  if (Chunk* older = spare.exchange(chunk, std::memory_order_acq_rel)) Chunk::Free(older);
}

bool LogTaskQueue::Post(Task task) {
  // A refused task is destroyed unrun on return.
  return Emplace(sizeof(TaskEntry),
                 [&task](void* memory) { return new (memory) TaskEntry(std::move(task)); });
}

bool LogTaskQueue::Start(const std::string& thread_name) {
  if (IsWorkerThread()) return false;
  JoinWorker();
  name = thread_name;
  {
    MutexLock lock(mutex);
    stopped = false;
  }
  threading::KeepModuleLoaded();  // the worker runs this module's code
  try {
    worker = std::make_unique<std::thread>(&LogTaskQueue::Run, this);
  } catch (const std::system_error&) {
    MutexLock lock(mutex);
    stopped = true;
    return false;
  }
  return true;
}

bool LogTaskQueue::Stop(Task final_task) {
  const bool on_worker = IsWorkerThread();
  {
    MutexLock lock(mutex);
    stopped = true;
    // The worker is running the caller, so it has not ended and will still take this task.
    if (on_worker && final_task) {
      Chunk* chunk = nullptr;
      void* memory = Carve(sizeof(TaskEntry), chunk);
      Entry* entry = new (memory) TaskEntry(std::move(final_task));
      entry->chunk = chunk;
      Link(entry);
    }
    cond.notify_all();
  }
  if (on_worker) return false;
  JoinWorker();
  return true;
}

bool LogTaskQueue::IsWorkerThread() const { return worker_id.load() == std::this_thread::get_id(); }

void LogTaskQueue::JoinWorker() {
  if (worker && worker->joinable()) worker->join();
  worker.reset();
  worker_id.store(std::thread::id());
}

void LogTaskQueue::Run() {
  worker_id.store(std::this_thread::get_id());
  threading::SetThreadName(name);
  MutexLock lock(mutex);
  for (;;) {
    if (head != nullptr) {
      // The whole list at once: entries posted meanwhile, by tasks of this batch too, form
      // the next list and run after it.
      Entry* batch = std::exchange(head, nullptr);
      tail = nullptr;
      lock.Unlock();
      while (batch != nullptr) {
        Entry* next = batch->next;
        batch->Run();
        Destroy(batch);
        batch = next;
      }
      lock.Lock();
      continue;
    }
    if (stopped) {
      lock.Unlock();
      // Tasks may have logged on this thread; its slots end with it.
      threading::ClearThreadSlots();
      return;
    }
    waiting = true;
    cond.wait(lock.Native());
    waiting = false;
  }
}

}  // namespace base::log
