// LogTaskQueue: the logger's single worker thread and its first-in, first-out list of tasks.
// All work on log files, the cache and the file-related settings runs here, one task at a
// time, in the order the tasks entered the list. Owned by the logger, which starts and stops
// it; any thread may post. Not a looper: no delays, no message ids, no watchdog.
#ifndef SRC_BASE_LOG_LOG_WORKER_QUEUE_H_
#define SRC_BASE_LOG_LOG_WORKER_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace base::log {

class LogTaskQueue {
 public:
  using Task = std::function<void()>;

  LogTaskQueue() = default;
  // Stops the worker, letting it run every queued task, and joins it. Never on the worker.
  ~LogTaskQueue();

  LogTaskQueue(const LogTaskQueue&) = delete;
  LogTaskQueue& operator=(const LogTaskQueue&) = delete;

  // Appends task and wakes the worker. Any thread. Returns false, destroying the task unrun,
  // once the queue is stopped.
  bool Post(Task task);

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
  std::deque<Task> tasks;  // written under mutex
  bool stopped = false;    // written under mutex
  std::mutex mutex;
  std::condition_variable cond;
  std::string name;
};

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOG_WORKER_QUEUE_H_
