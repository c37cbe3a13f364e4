// LogTaskQueue: the logger's single worker thread and its first-in, first-out list of tasks.
// All work on log files, the cache and the file-related settings runs here, one task at a
// time, in the order the tasks entered the list. Owned by the logger, which starts and stops
// it; any thread may post. Not a looper: no delays, no message ids, no watchdog.
//
// Entries live in the queue's own memory: chunks that the callers fill one after the other
// under the list lock, so that a queued record costs its caller no allocation of its own, and
// that go back to the queue when the worker has run their last entry. The worker takes the
// whole list at once and runs it without the lock; a post wakes the worker only when it is
// waiting.
#ifndef SRC_BASE_LOG_LOG_TASK_QUEUE_H_
#define SRC_BASE_LOG_LOG_TASK_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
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
  };

  LogTaskQueue() = default;
  // Stops the worker, letting it run every queued task, and joins it; entries of a queue whose
  // worker never started are destroyed unrun. Never on the worker.
  ~LogTaskQueue();

  LogTaskQueue(const LogTaskQueue&) = delete;
  LogTaskQueue& operator=(const LogTaskQueue&) = delete;

  // Appends task and wakes the worker. Any thread. Returns false, destroying the task unrun,
  // once the queue is stopped.
  bool Post(Task task);

  // Builds an entry in size bytes of the queue's memory and appends it, waking the worker
  // when it waits: make(memory) constructs the entry at memory with placement new and
  // returns it. make runs under the queue's lock, so it must not throw, post or log. Any
  // thread. Returns false, calling nothing, once the queue is stopped.
  template <typename Make>
  bool Emplace(size_t size, Make&& make) {
    MutexLock lock(mutex);
    if (stopped) return false;
    Chunk* chunk = nullptr;
    void* memory = Carve(size, chunk);
    Entry* entry = make(memory);
    entry->chunk = chunk;
    Link(entry);
    // A worker that is awake takes the entry with its next list; waking only a waiting
    // worker keeps the notify off the caller's path while the worker is busy.
    if (waiting) cond.notify_one();
    return true;
  }

  // Names the worker thread-to-be and starts it with the queue accepting posts. A worker
  // that was stopped from its own thread is joined first. Not on the worker. Returns false,
  // leaving the queue stopped, when the thread cannot be created or the caller is the
  // previous worker itself.
  bool Start(const std::string& thread_name);

  // Refuses further posts and lets the worker end once every queued task has run. From any
  // other thread it waits for the worker to end and returns true; final_task is not used.
  // Called by a task on the worker it cannot wait: final_task (when not empty) is queued
  // behind every queued task, it returns false, and the thread is joined by the next Start,
  // Stop or the destructor.
  bool Stop(Task final_task = nullptr);

  // Whether the calling thread is the current worker.
  bool IsWorkerThread() const;

 private:
  // The worker's body.
  void Run();
  // Joins a worker that has been told to stop; not on the worker itself.
  void JoinWorker();

  std::unique_ptr<std::thread> worker;  // touched only by threads other than the worker
  // Set by the worker itself when it starts, so that it always recognises itself.
  std::atomic<std::thread::id> worker_id;
  // size bytes for an entry, aligned for any entry: from the current chunk, from a new one
  // when it is full, or from the heap (chunk null) when too large for a chunk.
  void* Carve(size_t size, Chunk*& chunk) REQUIRES(mutex);
  // Puts entry at the back of the list.
  void Link(Entry* entry) REQUIRES(mutex);
  // Destroys an entry and gives its memory back. Any thread, once nothing else uses entry.
  void Destroy(Entry* entry);
  // Drops one reference to chunk; the last one keeps it as the spare or frees it.
  void Unref(Chunk* chunk);

  // The list: first and last entry, null when empty.
  Entry* head GUARDED_BY(mutex) = nullptr;
  Entry* tail GUARDED_BY(mutex) = nullptr;
  bool stopped GUARDED_BY(mutex) = false;
  bool waiting GUARDED_BY(mutex) = false;      // the worker sleeps on cond
  Chunk* current GUARDED_BY(mutex) = nullptr;  // the chunk being filled
  std::atomic<Chunk*> spare{nullptr};          // one emptied chunk kept for reuse
  Mutex mutex;
  std::condition_variable cond;
  std::string name;
};

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOG_TASK_QUEUE_H_
