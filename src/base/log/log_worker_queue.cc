/*
 * Runs posted tasks one at a time on a single worker thread. Post appends under the mutex and
 * wakes the worker, whose loop in Run takes tasks from the front and executes them unlocked.
 * Stopping only sets a flag, which the loop looks at once the list is empty, so queued tasks still
 * run before the thread ends and can be joined.
 */
#include "base/log/log_worker_queue.h"

#include <system_error>
#include <utility>

#include "base/core/threading/thread_naming.h"
#include "base/core/threading/thread_slots.h"

namespace base::log {

LogTaskQueue::~LogTaskQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  cond.notify_all();
  JoinWorker();
}

bool LogTaskQueue::Post(Task task) {
  std::unique_lock<std::mutex> lock(mutex);
  if (stopped) {
    lock.unlock();
    return false;  // task is destroyed unrun on return
  }
  tasks.push_back(std::move(task));
  cond.notify_all();
  return true;
}

bool LogTaskQueue::Start(const std::string& thread_name) {
  if (IsWorkerThread()) return false;
  // The old worker must be gone before name changes, because Run reads it without the lock.
  JoinWorker();
  name = thread_name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = false;
  }
  try {
    worker = std::make_unique<std::thread>(&LogTaskQueue::Run, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    return false;
  }
  return true;
}

bool LogTaskQueue::Stop(Task final_task) {
  const bool on_worker = IsWorkerThread();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    // The worker is running the caller, so it has not ended and will still take this task.
    if (on_worker && final_task) tasks.push_back(std::move(final_task));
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
  // The system may reuse a joined thread's id, and a stale one would make an unrelated thread pass
  // for the worker.
  worker_id.store(std::thread::id());
}

void LogTaskQueue::Run() {
  worker_id.store(std::this_thread::get_id());
  threading::SetThreadName(name);
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!tasks.empty()) {
      Task task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      // Destroys the task's captures while unlocked, so a destructor that posts does not deadlock.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopped) {
      lock.unlock();
      // Tasks may have logged on this thread; its slots end with it.
      threading::ClearThreadSlots();
      return;
    }
    // Spurious wakeups do no harm, as the loop checks both conditions again.
    cond.wait(lock);
  }
}

}  // namespace base::log
