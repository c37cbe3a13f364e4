// LogTaskQueue: the logger's single worker thread and its first-in, first-out list of tasks.
// All work on log files, the cache and the file-related settings runs here, one task at a
// time, in the order the tasks entered the list. Owned by the logger, which starts and stops
// it; any thread may post. Not a looper: no delays, no message ids, no watchdog.
//
// Entries live in the queue's own memory: chunks that the callers fill one after the other, so
// that a queued record costs its caller no allocation of its own, and that go back to the
// queue when the worker has run their last entry. A caller takes its entry's place in a chunk
// under a lock held for a few instructions, builds the entry outside it, and pushes it onto the
// list without a lock; the worker takes the whole list at once, and a post wakes the worker
// only when it sleeps. A post is either refused or run before the worker ends: a stopped
// worker ends only once every entry counted in queued_bytes has run.
//
// The memory the entries waiting for the worker may take has a bound: past kHighWaterBytes a
// caller waits until the worker has made room. A worker that makes no progress for a second
// lets callers go on: tasks are queued all the same, records past the mark are dropped whole
// and counted until the worker moves again (AtMark).
#ifndef SRC_BASE_LOG_LOGGER_LOG_TASK_QUEUE_H_
#define SRC_BASE_LOG_LOGGER_LOG_TASK_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/core/threading/primitives/intrusive_push_list.h"
#include "base/thread_annotations.h"

namespace base::log {

class LogTaskQueue {
 public:
  using Task = std::function<void()>;

  class Chunk;

  // One queued item, built in the queue's memory by Emplace, run once on the worker and then
  // destroyed there; entries left in a queue whose worker never ran them are destroyed unrun.
  class Entry {
   public:
    virtual ~Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    virtual void Run() = 0;

   protected:
    Entry() = default;

   private:
    friend class LogTaskQueue;
    Entry* next = nullptr;
    Chunk* chunk = nullptr;  // null for an entry too large for a chunk, on the heap alone
    size_t bytes = 0;        // counted in queued_bytes while the entry waits
  };

  LogTaskQueue() = default;
  // Stops the worker, letting it run every queued task, and joins it; entries of a queue whose
  // worker never started are destroyed unrun. Never on the worker.
  ~LogTaskQueue();

  LogTaskQueue(const LogTaskQueue&) = delete;
  LogTaskQueue& operator=(const LogTaskQueue&) = delete;

  // What a post that finds the waiting entries past kHighWaterBytes does.
  enum class AtMark {
    // Waits for room while the worker makes progress, and is queued all the same once the
    // worker has made none for a while: a task that its caller relies on running.
    kWait,
    // Waits for room while the worker makes progress, and is dropped, counted by
    // TakeDroppedCount, while it makes none: a record, which a stuck worker must not let
    // pile up without bound.
    kWaitOrDrop,
    // Queued at once: a task whose caller waits for it with a limit of its own.
    kQueue,
  };

  // Appends task and wakes the worker. Any thread. Returns false, destroying the task unrun,
  // once the queue is stopped or when it is dropped at the mark.
  bool Post(Task task, AtMark at_mark = AtMark::kWait);

  // The bytes of entries waiting for the worker past which callers wait: some 90,000 typical
  // records, half a second or more of the worker's encoding, so that a burst is taken in
  // without a wait while the memory of a flood stays bounded.
  static constexpr size_t kHighWaterBytes = 16 << 20;
  // A caller that waits for room goes on once the waiting entries are back below this.
  static constexpr size_t kResumeBytes = kHighWaterBytes - kHighWaterBytes / 8;

  // Builds an entry in size bytes of the queue's memory and appends it, waking the worker
  // when it waits: make(memory) constructs the entry at memory with placement new and
  // returns it. make runs with no lock of the queue held but must not throw, and must be
  // quick: a stop waits for the posts under way. Any thread.
  // Past kHighWaterBytes the caller first does what at_mark says; the worker itself never
  // waits and never drops. Returns false, calling nothing, once the queue is stopped or when
  // the entry is dropped at the mark.
  template <typename Make>
  bool Emplace(AtMark at_mark, size_t size, Make&& make) {
    if (stopped.load(std::memory_order_acquire)) return false;
    if (at_mark != AtMark::kQueue &&
        queued_bytes.load(std::memory_order_relaxed) >= kHighWaterBytes && !WaitForRoom(at_mark)) {
      return false;
    }
    Chunk* chunk = nullptr;
    size_t taken = 0;
    void* memory = Carve(size, chunk, taken);
    if (memory == nullptr) return false;
    Entry* entry = make(memory);
    entry->chunk = chunk;
    entry->bytes = taken;
    Push(entry);
    return true;
  }

  // The entries dropped at the mark (AtMark::kWaitOrDrop) since the last call. Any thread;
  // called once the worker has moved again, it takes every entry dropped while it was stuck
  // in one go, and none that a later stall drops.
  uint64_t TakeDroppedCount();

  // Names the worker thread-to-be and starts it with the queue accepting posts. A worker
  // that was stopped from its own thread is joined first. Not on the worker. Returns false,
  // leaving the queue stopped, when the thread cannot be created or the caller is the
  // previous worker itself.
  bool Start(const std::string& thread_name);

  // Refuses further posts and lets the worker end once every accepted task has run. From any
  // other thread it waits for the worker to end and returns true; final_task is not used.
  // Called by a task on the worker it cannot wait: final_task (when not empty) runs on the
  // worker after every accepted task, it returns false, and the thread is joined by the next
  // Start, Stop or the destructor.
  bool Stop(Task final_task = nullptr);

  // Whether the calling thread is the current worker.
  bool IsWorkerThread() const;
  // Whether a worker was started and has not been joined yet. Any thread.
  bool HasWorker() const { return running.load(); }

  // The bytes of the entries that wait for the worker, and the callers waiting for room.
  size_t QueuedBytesForTesting() const { return queued_bytes.load(); }
  int RoomWaitersForTesting() const { return room_waiters.load(); }

 private:
  // The worker's body.
  void Run();
  // Joins a worker that has been told to stop; not on the worker itself.
  void JoinWorker();

  std::unique_ptr<std::thread> worker;  // touched only by threads other than the worker
  // Set by the worker itself when it starts, so that it always recognises itself.
  std::atomic<std::thread::id> worker_id;
  // size bytes for an entry, aligned for any entry, counted in queued_bytes (taken): from the
  // current chunk, from a new one when it is full, or from the heap (chunk null) when too
  // large for a chunk. Null, counting nothing, once the queue is stopped. Any thread; no page
  // of a chunk is first touched under its lock.
  void* Carve(size_t size, Chunk*& chunk, size_t& taken);
  // Pushes a built entry onto the list and wakes the worker when it sleeps. Any thread.
  void Push(Entry* entry);
  // Waits until the worker has brought the waiting entries below kResumeBytes, the queue is
  // stopped, or the worker has made no progress for a while (it may be waiting for this very
  // caller); from then on no caller waits until the worker makes progress again. Returns
  // whether the entry is to be queued: false for a kWaitOrDrop entry past the mark of a
  // worker that makes no progress, which it counts as dropped. Returns true at once on the
  // worker itself.
  bool WaitForRoom(AtMark at_mark);
  // Whether the queue is stopped and every entry it accepted has run: the worker's end.
  bool Drained() const {
    return stopped.load(std::memory_order_seq_cst) &&
           queued_bytes.load(std::memory_order_seq_cst) == 0;
  }
  // Whether the worker has made no progress since a caller found it stalled.
  bool Stalled() const { return stalled_at.load() == progress.load(); }
  // Destroys an entry and gives its memory back. Any thread, once nothing else uses entry.
  void Destroy(Entry* entry);
  // Drops one reference to chunk; the last one keeps it as a spare or frees it.
  void Unref(Chunk* chunk);
  // Frees the spare chunks beyond a few; the worker, when it runs out of work.
  void TrimSpares();
  // Guards the chunks being filled and kept; held for a few instructions, so waiters spin
  // rather than sleep.
  class CAPABILITY("mutex") ChunkLock {
   public:
    void Lock() ACQUIRE();
    void Unlock() RELEASE() { locked.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> locked{false};
  };

  // The list, newest first; the worker takes it whole and reverses it.
  IntrusivePushList<Entry, &Entry::next> pushed;
  std::atomic<bool> stopped{false};
  // Whether a worker was started and not yet joined.
  std::atomic<bool> running{false};
  // Set while the worker sleeps on cond, or is about to.
  std::atomic<bool> waiting{false};
  // Bytes of the entries that wait for the worker, and entries the worker has destroyed.
  std::atomic<size_t> queued_bytes{0};
  std::atomic<uint64_t> progress{0};
  // Callers waiting for room.
  std::atomic<int> room_waiters{0};
  // The progress at which a waiting caller found the worker stalled; no caller waits while
  // the worker's progress stays there.
  std::atomic<uint64_t> stalled_at{UINT64_MAX};
  ChunkLock chunk_lock;
  Chunk* current GUARDED_BY(chunk_lock) = nullptr;  // the chunk being filled
  Chunk* spares GUARDED_BY(chunk_lock) = nullptr;   // emptied chunks kept for reuse, linked
  size_t spare_count GUARDED_BY(chunk_lock) = 0;
  // The worker sleeps and is woken under mutex; callers wait for room under room_mutex.
  std::mutex mutex;
  std::condition_variable cond;
  std::mutex room_mutex;
  std::condition_variable room;
  // Entries dropped at the mark and not yet taken by TakeDroppedCount; changed under
  // room_mutex, so that a drop and the stall it saw are one step for TakeDroppedCount. Kept
  // apart from the fields every post touches.
  std::atomic<uint64_t> dropped{0};
  std::string name;
  // What a Stop from the worker left to run once every accepted task has. Worker only.
  Task task_at_end;
};

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOGGER_LOG_TASK_QUEUE_H_
