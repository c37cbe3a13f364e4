#include "base/log/logger/log_task_queue.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "base/core/threading/primitives/module_lifetime.h"
#include "base/core/threading/primitives/thread_naming.h"
#include "base/core/threading/primitives/thread_slots.h"

namespace base::log {
namespace {

// A chunk holds some hundreds of typical records; an entry larger than a quarter of one goes
// to the heap alone, so that a chunk is not retired half empty for it.
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kEntryAlignment = alignof(std::max_align_t);

// Emptied chunks kept for reuse while the worker is busy: as many as the high-water mark
// fills, so that a flood of records cycles through the same memory instead of the allocator's;
// once the worker runs out of work, all but a few are freed.
constexpr size_t kMaxSpareChunks = LogTaskQueue::kHighWaterBytes / kChunkBytes;
constexpr size_t kIdleSpareChunks = 4;
// A caller waiting for room looks at the worker's progress this often, and gives up waiting
// once it has seen none for the second time.
constexpr std::chrono::milliseconds kRoomCheck{50};
constexpr std::chrono::seconds kStalledWorker{1};
// Spins on the chunk lock before yielding: it is held for a few instructions, unless its
// holder has been preempted.
constexpr int kSpinsBeforeYield = 64;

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
  // A new chunk with every page touched, so that filling it takes no page fault: callers fill
  // it while the chunk lock is held.
  static Chunk* Make() {
    void* memory = ::operator new(kChunkBytes);
    std::memset(memory, 0, kChunkBytes);
    return new (memory) Chunk();
  }
  static void Free(Chunk* chunk) {
    chunk->~Chunk();
    ::operator delete(chunk);
  }

  // Entry memory at used, or null when size does not fit behind it. Under the chunk lock.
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

  static constexpr size_t kHeader =
      RoundUp(sizeof(std::atomic<size_t>) + sizeof(size_t) + sizeof(Chunk*));
  std::atomic<size_t> refs{1};
  size_t used = 0;        // under the chunk lock
  Chunk* next = nullptr;  // among the spares
};

static_assert(sizeof(LogTaskQueue::Chunk) <= LogTaskQueue::Chunk::kHeader);

LogTaskQueue::~LogTaskQueue() {
  stopped.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex);
    cond.notify_all();
  }
  JoinWorker();
  // Entries posted to a queue whose worker never ran them.
  for (Entry* entry = pushed.TakeAll(); entry != nullptr;) {
    Entry* next = entry->next;
    Destroy(entry);
    entry = next;
  }
  if (current != nullptr) Unref(std::exchange(current, nullptr));
  while (spares != nullptr) Chunk::Free(std::exchange(spares, spares->next));
}

void* LogTaskQueue::Carve(size_t size, Chunk*& chunk, size_t& taken) {
  size = RoundUp(size);
  // Counted before the stopped test, and both sides use sequentially consistent operations: a
  // stopped worker ends only once the count is back to 0, so either it waits for this entry or
  // this sees the stop and takes its count back.
  queued_bytes.fetch_add(size, std::memory_order_seq_cst);
  if (stopped.load(std::memory_order_seq_cst)) {
    queued_bytes.fetch_sub(size, std::memory_order_seq_cst);
    // A stopped worker may be waiting for this very count to drop.
    if (waiting.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(mutex);
      cond.notify_one();
    }
    return nullptr;
  }
  taken = size;
  if (size > kChunkBytes / 4) {
    chunk = nullptr;
    return ::operator new(size);
  }
  for (;;) {
    Chunk* full = nullptr;
    chunk_lock.Lock();
    if (current != nullptr) {
      if (void* memory = current->Take(size)) {
        chunk = current;
        chunk_lock.Unlock();
        return memory;
      }
      // Full: the chunk goes once the worker has destroyed its last entry.
      full = std::exchange(current, nullptr);
    }
    if (spares != nullptr) {
      current = std::exchange(spares, spares->next);
      --spare_count;
      current->Reset();
      chunk = current;
      void* memory = current->Take(size);
      chunk_lock.Unlock();
      if (full != nullptr) Unref(full);
      return memory;
    }
    chunk_lock.Unlock();
    if (full != nullptr) Unref(full);
    // Made outside the lock: a new chunk's pages are touched here.
    Chunk* fresh = Chunk::Make();
    chunk_lock.Lock();
    if (current == nullptr) {
      current = fresh;
    } else {
      // Another caller put a chunk in place meanwhile: this one waits as a spare.
      fresh->next = spares;
      spares = fresh;
      ++spare_count;
    }
    chunk_lock.Unlock();
  }
}

void LogTaskQueue::Push(Entry* entry) {
  pushed.Push(entry);
  // The worker sets waiting before it looks at the list one last time and sleeps, and both
  // sides use sequentially consistent operations (the list's own included): either it sees
  // this entry, or this sees it waiting and wakes it under the mutex it sleeps with.
  if (waiting.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(mutex);
    cond.notify_one();
  }
}

bool LogTaskQueue::WaitForRoom(AtMark at_mark) {
  if (!running.load() || IsWorkerThread()) return true;
  // A worker found stalled lets every task through until it makes progress again.
  if (at_mark == AtMark::kWait && Stalled()) return true;
  std::unique_lock<std::mutex> lock(room_mutex);
  if (!Stalled()) {
    room_waiters.fetch_add(1);
    uint64_t seen = progress.load();
    auto since = std::chrono::steady_clock::now();
    while (queued_bytes.load() >= kResumeBytes && !stopped.load() && !Stalled()) {
      room.wait_for(lock, kRoomCheck);
      const uint64_t now = progress.load();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= kStalledWorker) {
        // A worker that gets nowhere may be waiting for this caller, through an interceptor
        // or a lock the caller holds: going on beats waiting for ever. The other waiters go
        // on with it.
        stalled_at.store(now);
        room.notify_all();
        break;
      }
    }
    room_waiters.fetch_sub(1);
  }
  if (at_mark == AtMark::kWait || !Stalled() || queued_bytes.load() < kHighWaterBytes) return true;
  // Counted under room_mutex, under which TakeDroppedCount takes the count after the worker
  // has moved: a drop that saw the stall is in that count, and any later one sees the
  // progress.
  dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

uint64_t LogTaskQueue::TakeDroppedCount() {
  if (dropped.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard<std::mutex> lock(room_mutex);
  return dropped.exchange(0, std::memory_order_relaxed);
}

void LogTaskQueue::Destroy(Entry* entry) {
  Chunk* chunk = entry->chunk;
  const size_t bytes = entry->bytes;
  entry->~Entry();
  if (chunk == nullptr) {
    ::operator delete(entry);
  } else {
    Unref(chunk);
  }
  queued_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

void LogTaskQueue::Unref(Chunk* chunk) {
  if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // A few emptied chunks are kept, their pages warm, for the next ones needed.
  chunk_lock.Lock();
  if (spare_count < kMaxSpareChunks) {
    chunk->next = spares;
    spares = chunk;
    ++spare_count;
    chunk = nullptr;
  }
  chunk_lock.Unlock();
  if (chunk != nullptr) Chunk::Free(chunk);
}

void LogTaskQueue::TrimSpares() {
  Chunk* freed = nullptr;
  chunk_lock.Lock();
  while (spare_count > kIdleSpareChunks) {
    Chunk* chunk = std::exchange(spares, spares->next);
    --spare_count;
    chunk->next = freed;
    freed = chunk;
  }
  chunk_lock.Unlock();
  while (freed != nullptr) Chunk::Free(std::exchange(freed, freed->next));
}

void LogTaskQueue::ChunkLock::Lock() {
  for (int spins = 0; locked.exchange(true, std::memory_order_acquire);) {
    while (locked.load(std::memory_order_relaxed)) {
      if (++spins >= kSpinsBeforeYield) {
        std::this_thread::yield();
        spins = 0;
      }
    }
  }
}

bool LogTaskQueue::Post(Task task, AtMark at_mark) {
  // A refused task is destroyed unrun on return.
  return Emplace(at_mark, sizeof(TaskEntry),
                 [&task](void* memory) { return new (memory) TaskEntry(std::move(task)); });
}

bool LogTaskQueue::Start(const std::string& thread_name) {
  if (IsWorkerThread()) return false;
  JoinWorker();
  name = thread_name;
  stopped.store(false);
  threading::KeepModuleLoaded();  // the worker runs this module's code
  try {
    worker = std::make_unique<std::thread>(&LogTaskQueue::Run, this);
  } catch (const std::system_error&) {
    stopped.store(true);
    return false;
  }
  running.store(true);
  return true;
}

bool LogTaskQueue::Stop(Task final_task) {
  const bool on_worker = IsWorkerThread();
  // The worker is running the caller, so it has not ended and will still run this task, after
  // any that an earlier stop from this worker left.
  if (on_worker && final_task) {
    if (task_at_end) {
      final_task = [first = std::move(task_at_end), then = std::move(final_task)] {
        first();
        then();
      };
    }
    task_at_end = std::move(final_task);
  }
  stopped.store(true, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(mutex);
    cond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(room_mutex);
    room.notify_all();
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
  running.store(false);
}

void LogTaskQueue::Run() {
  worker_id.store(std::this_thread::get_id());
  threading::SetThreadName(name);
  for (;;) {
    if (Entry* newest = pushed.TakeAll()) {
      // The whole list at once, oldest first: entries posted meanwhile, by tasks of this batch
      // too, form the next list and run after it.
      Entry* batch = nullptr;
      while (newest != nullptr) {
        Entry* older = newest->next;
        newest->next = batch;
        batch = newest;
        newest = older;
      }
      while (batch != nullptr) {
        Entry* next = batch->next;
        batch->Run();
        Destroy(batch);
        progress.fetch_add(1, std::memory_order_relaxed);
        if (room_waiters.load(std::memory_order_relaxed) > 0 &&
            queued_bytes.load(std::memory_order_relaxed) < kResumeBytes) {
          std::lock_guard<std::mutex> lock(room_mutex);
          room.notify_all();
        }
        batch = next;
      }
      continue;
    }
    if (Drained()) {
      if (task_at_end) std::exchange(task_at_end, nullptr)();
      // Tasks may have logged on this thread; its slots end with it.
      threading::ClearThreadSlots();
      return;
    }
    TrimSpares();
    std::unique_lock<std::mutex> lock(mutex);
    waiting.store(true, std::memory_order_seq_cst);
    // Stopped, the worker also waits here for the posts counted but not yet pushed.
    while (pushed.Empty() && !Drained()) cond.wait(lock);
    waiting.store(false);
  }
}

}  // namespace base::log
