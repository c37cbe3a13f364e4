#include "base/core/threading/message_looper_impl.h"

#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "base/core/threading/engine.h"
#include "base/core/threading/looper_thread.h"
#include "base/core/threading/watchdog.h"
#include "base/log/log_statement.h"

namespace base::threading {
namespace {

// Lines that log records and queued tasks of this file carry wherever the code moves.
constexpr int32_t kIsolatePostLine = 142;
constexpr int32_t kBadDelayLine = 151;
constexpr int32_t kStopTaskLine = 321;
constexpr int32_t kSetWatchdogTaskLine = 338;

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

// Holds the queue mutex for one short critical section. Posters and the looper's thread take
// it for a few instructions each, so a waiter first retries for a moment before it sleeps:
// sleeping and waking through the kernel would cost far more than the section itself.
class QueueLock {
 public:
  explicit QueueLock(std::mutex& mutex) : mutex(mutex) {
    for (int attempt = 0; attempt < kSpins; ++attempt) {
      if (mutex.try_lock()) return;
    }
    mutex.lock();
  }
  ~QueueLock() { mutex.unlock(); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  static constexpr int kSpins = 128;
  std::mutex& mutex;
};

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MessageLooperImpl::MessageLooperImpl(const char* name, bool isolate)
    : name(name != nullptr ? name : ""), isolate(isolate) {}

MessageLooperImpl::~MessageLooperImpl() {
  watchdog.reset();
  queue.clear();
}

uint64_t MessageLooperImpl::PostOrRunTask(Task task, Location location) {
  std::shared_ptr<Looper> self = shared_from_this();
  if (LooperThread::IsCurrent(self)) {
    task();
    return 0;
  }
  return PostDelayedTask(std::move(task), 0, std::move(location));
}

uint64_t MessageLooperImpl::PostDelayedTask(Task task, uint64_t delay_ms, Location location) {
  auto message = std::make_shared<RunnableMessageImpl>(std::move(task), location);
  // Delays beyond the signed range become negative here and are refused as bad delays.
  return PostMsg(std::move(message), static_cast<int64_t>(delay_ms));
}

bool MessageLooperImpl::RemoveMessage(uint64_t id) {
  if (id == 0) return false;
  std::shared_ptr<Message> removed;
  {
    QueueLock lock(queue_mutex);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->first.id == id) {
        removed = std::move(it->second);
        queue.erase(it);
        break;
      }
    }
  }
  // Released outside the lock: the task's captured objects may post to or remove from this
  // looper as they go.
  return removed != nullptr;
}

const char* MessageLooperImpl::GetName() { return name.c_str(); }

void MessageLooperImpl::Run() {
  if (terminated.load()) return;
  RunPlatformLoop();
  terminated.exchange(true);
  DoWork();
  ClosePlatformLoop();
  std::map<MessageKey, std::shared_ptr<Message>> left;
  {
    QueueLock lock(queue_mutex);
    left.swap(queue);
  }
}

void MessageLooperImpl::RunDueMessages() {
  int64_t now = SteadyNow();
  while (RunOneDueMessage(false, now)) {
  }
  QueueLock lock(queue_mutex);
  if (!queue.empty()) WakeUp(queue.begin()->first.due);
}

void MessageLooperImpl::Terminate() {
  if (terminated.load()) return;
  // The stop task holds the looper weakly: a looper whose loop never runs again (a window
  // looper whose thread stops dispatching) would otherwise be kept alive by its own queue.
  std::weak_ptr<MessageLooperImpl> weak_self =
      std::static_pointer_cast<MessageLooperImpl>(shared_from_this());
  PostDelayedTask(
      [weak_self] {
        if (std::shared_ptr<MessageLooperImpl> looper = weak_self.lock()) {
          looper->StopPlatformLoop();
        }
      },
      0, Location(__FILE__, kStopTaskLine));
  terminated.exchange(true);
}

bool MessageLooperImpl::IsIsolate() { return isolate; }

void MessageLooperImpl::SetWatchdog(std::shared_ptr<Watchdog> new_watchdog) {
  std::shared_ptr<Looper> self = shared_from_this();
  if (LooperThread::IsCurrent(self)) {
    watchdog = new_watchdog;
    return;
  }
  std::weak_ptr<Looper> weak_self = self;
  PostDelayedTask(
      [weak_self, new_watchdog] {
        if (std::shared_ptr<Looper> looper = weak_self.lock()) looper->SetWatchdog(new_watchdog);
      },
      0, Location(__FILE__, kSetWatchdogTaskLine));
}

uint64_t MessageLooperImpl::PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) {
  if (!CanPost()) {
    BASE_LOG_AT(1, kIsolatePostLine) << "Isolate looper is not allow post message to Main looper!";
    return 0;
  }
  if (terminated.load()) return 0;
  int64_t now = SteadyNow();
  // A negative delay, or one whose due time does not fit, is refused. Wrapping arithmetic
  // alone would let some of them through (a delay of -2^63 wraps to exactly now).
  if (delay_ms < 0 ||
      delay_ms > (std::numeric_limits<int64_t>::max() - now) / kNanosecondsPerMillisecond) {
    BASE_LOG_AT(1, kBadDelayLine) << "Bad delay_time, please check!";
    return 0;
  }
  int64_t due = now + delay_ms * kNanosecondsPerMillisecond;
  bool wake = false;
  int64_t wake_at = 0;
  uint64_t id = 0;
  {
    QueueLock lock(queue_mutex);
    if (queue.empty()) {
      wake = true;
      wake_at = due;
    } else {
      int64_t first = queue.begin()->first.due;
      if (due < first) {
        wake = true;
        wake_at = due;
      } else if (first < now) {
        wake = true;
        wake_at = first;
      }
    }
    id = ++sequence;
    queue.emplace(MessageKey{id, due}, std::move(message));
  }
  if (wake) WakeUp(wake_at);
  return id;
}

bool MessageLooperImpl::CanPost() {
  std::shared_ptr<Looper> current = Looper::Current();
  if (current == nullptr || !current->IsIsolate()) return true;
  return MainLooper().get() != this;
}

bool MessageLooperImpl::RunOneDueMessage(bool rearm, int64_t now) {
  uint64_t id = 0;
  std::shared_ptr<Message> message;
  {
    QueueLock lock(queue_mutex);
    if (queue.empty()) return false;
    auto first = queue.begin();
    if (first->first.due < now) {
      id = first->first.id;
      message = std::move(first->second);
      queue.erase(first);
    }
    if (rearm && !queue.empty()) WakeUp(queue.begin()->first.due);
    if (message == nullptr) return false;
  }
  const char* message_name = message->GetName();
  bool told_before = false;
  if (std::shared_ptr<Watchdog> dog = watchdog.lock()) {
    dog->OnMessageBeforeRun(id, message_name);
    told_before = true;
  }
  message->Run();
  if (told_before) {
    if (std::shared_ptr<Watchdog> dog = watchdog.lock()) dog->OnMessageAfterRun(id, message_name);
  }
  return true;
}

void MessageLooperImpl::RunPlatformLoop() {}

void MessageLooperImpl::DoWork() {
  int64_t now = SteadyNow();
  std::vector<std::shared_ptr<Message>> due_messages;
  {
    QueueLock lock(queue_mutex);
    auto it = queue.begin();
    while (it != queue.end() && it->first.due < now) {
      due_messages.push_back(std::move(it->second));
      it = queue.erase(it);
    }
  }
  for (const std::shared_ptr<Message>& message : due_messages) message->Run();
}

void MessageLooperImpl::StopPlatformLoop() {}

int32_t MessageLooperImpl::ClosePlatformLoop() { return 0; }

}  // namespace base::threading
