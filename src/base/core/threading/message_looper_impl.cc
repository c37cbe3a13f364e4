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
// At most this many spare queue nodes are kept for later posts; beyond it they are freed.
constexpr size_t kMaxSpareNodes = 1024;
// Due messages a pass takes out of the queue under one lock.
constexpr size_t kBatchSize = 64;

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

// Taking due messages out one lock at a time would have the looper's thread contend with the
// posters for the queue mutex once per message; a pass takes them in batches instead. A staged
// message is still the queue's until it runs: RemoveMessage finds it here and claims it, and
// whichever of the two claims an entry first has it.
struct MessageLooperImpl::StagedBatch {
  struct Entry {
    uint64_t id = 0;
    int64_t due = 0;
    std::shared_ptr<Message> message;
    std::atomic<bool> claimed = false;
  };

  // The first entry not yet claimed of innermost and the batches it runs inside, that of the
  // outermost first; null when there is none. The looper's thread, under queue_mutex.
  static Entry* FirstUnclaimed(StagedBatch* innermost) {
    Entry* first = nullptr;
    for (StagedBatch* batch = innermost; batch != nullptr; batch = batch->outer) {
      for (size_t i = batch->next; i < batch->count; ++i) {
        if (!batch->entries[i].claimed.load()) {
          first = &batch->entries[i];
          break;
        }
      }
    }
    return first;
  }

  Entry entries[kBatchSize];
  // Entries filled, under queue_mutex.
  size_t count = 0;
  // The next entry to run; the looper's thread only.
  size_t next = 0;
  // The batch of the pass that this one runs inside, or null.
  StagedBatch* outer = nullptr;
};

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
        return true;
      }
    }
    for (StagedBatch* batch = staged; batch != nullptr; batch = batch->outer) {
      for (size_t i = 0; i < batch->count; ++i) {
        StagedBatch::Entry& entry = batch->entries[i];
        if (entry.id != id) continue;
        // A claimed entry has run, is running or was removed already.
        if (entry.claimed.exchange(true)) return false;
        removed = std::move(entry.message);
        return true;
      }
    }
  }
  return false;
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
  const int64_t now = SteadyNow();
  // Called by a message that an outer pass runs: the messages that pass and those around it
  // have staged but not reached come first in the queue's order, outermost first.
  if (staged != nullptr) {
    std::vector<StagedBatch*> outer_batches;
    for (StagedBatch* batch = staged; batch != nullptr; batch = batch->outer) {
      outer_batches.push_back(batch);
    }
    for (auto it = outer_batches.rbegin(); it != outer_batches.rend(); ++it) RunStaged(**it);
  }
  StagedBatch batch;
  bool linked = false;
  // Set when the pass has met a message that is not due, or an empty message.
  bool pass_over = false;
  for (;;) {
    {
      QueueLock lock(queue_mutex);
      if (!linked) {
        batch.outer = staged;
        staged = &batch;
        linked = true;
      }
      // Every entry of the last batch has been claimed and emptied by now.
      for (size_t i = 0; i < batch.count; ++i) batch.entries[i].claimed.store(false);
      batch.count = 0;
      batch.next = 0;
      while (!pass_over && batch.count < kBatchSize && !queue.empty() &&
             queue.begin()->first.due < now) {
        auto node = queue.extract(queue.begin());
        StagedBatch::Entry& entry = batch.entries[batch.count++];
        entry.id = node.key().id;
        entry.due = node.key().due;
        entry.message = std::move(node.mapped());
        // An empty message ends the pass, as it would be run.
        if (entry.message == nullptr) pass_over = true;
        if (spare_nodes.size() < kMaxSpareNodes) spare_nodes.push_back(std::move(node));
      }
      if (batch.count < kBatchSize) pass_over = true;
      if (batch.count == 0) {
        staged = batch.outer;
        if (!queue.empty()) WakeUp(queue.begin()->first.due);
        return;
      }
    }
    RunStaged(batch);
  }
}

void MessageLooperImpl::RunStaged(StagedBatch& batch) {
  while (batch.next < batch.count) {
    StagedBatch::Entry& entry = batch.entries[batch.next++];
    if (entry.claimed.exchange(true)) continue;
    std::shared_ptr<Message> message = std::move(entry.message);
    if (message != nullptr) RunTakenMessage(entry.id, message);
  }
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
  // Both held weakly: the watchdog holds its checkers and a checker its looper, so a strong
  // watchdog in this looper's queue would keep all three alive for each other when the looper
  // never runs the task (a main looper whose thread stops dispatching). The looper only ever
  // holds the watchdog weakly, so one gone by then has nothing to set.
  std::weak_ptr<Looper> weak_self = self;
  std::weak_ptr<Watchdog> weak_watchdog = new_watchdog;
  PostDelayedTask(
      [weak_self, weak_watchdog] {
        std::shared_ptr<Looper> looper = weak_self.lock();
        std::shared_ptr<Watchdog> watchdog = weak_watchdog.lock();
        if (looper && watchdog) looper->SetWatchdog(std::move(watchdog));
      },
      0, Location(__FILE__, kSetWatchdogTaskLine));
}

uint64_t MessageLooperImpl::PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) {
  // A queued null message would be dereferenced by the final pass of Run.
  if (message == nullptr) {
    BASE_LOG(1) << "PostMsg: null message";
    return 0;
  }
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
    // Most posts are due after every queued message: the hint then saves the walk from the
    // root, through nodes the looper's thread has just rebalanced.
    if (spare_nodes.empty()) {
      queue.emplace_hint(queue.end(), MessageKey{id, due}, std::move(message));
    } else {
      auto node = std::move(spare_nodes.back());
      spare_nodes.pop_back();
      node.key() = MessageKey{id, due};
      node.mapped() = std::move(message);
      queue.insert(queue.end(), std::move(node));
    }
  }
  if (wake) WakeUp(wake_at);
  return id;
}

bool MessageLooperImpl::CanPost() {
  // The same answer as asking Looper::Current, without handing a thread that has no looper a
  // copy of EmptyLooper: every such poster would write the null looper's reference count.
  LooperThread* looper_thread = LooperThread::Current();
  if (looper_thread == nullptr) return true;
  std::shared_ptr<Looper> current = looper_thread->GetLooper();
  if (current == nullptr || !current->IsIsolate()) return true;
  return MainLooper().get() != this;
}

bool MessageLooperImpl::RunOneDueMessage(bool rearm, int64_t now) {
  uint64_t id = 0;
  std::shared_ptr<Message> message;
  // A node beyond the spares' limit, freed outside the lock.
  std::map<MessageKey, std::shared_ptr<Message>>::node_type dropped_node;
  {
    QueueLock lock(queue_mutex);
    // Called from a message of a pass, the messages the passes under way have staged come
    // before those still queued.
    if (StagedBatch::Entry* entry = StagedBatch::FirstUnclaimed(staged)) {
      if (entry->due < now) {
        entry->claimed.store(true);
        id = entry->id;
        message = std::move(entry->message);
      }
    } else if (!queue.empty() && queue.begin()->first.due < now) {
      auto node = queue.extract(queue.begin());
      id = node.key().id;
      message = std::move(node.mapped());
      if (spare_nodes.size() < kMaxSpareNodes) {
        spare_nodes.push_back(std::move(node));
      } else {
        dropped_node = std::move(node);
      }
    }
    if (rearm) {
      if (StagedBatch::Entry* next = StagedBatch::FirstUnclaimed(staged)) {
        WakeUp(next->due);
      } else if (!queue.empty()) {
        WakeUp(queue.begin()->first.due);
      }
    }
    if (message == nullptr) return false;
  }
  RunTakenMessage(id, message);
  return true;
}

void MessageLooperImpl::RunTakenMessage(uint64_t id, const std::shared_ptr<Message>& message) {
  // The name is asked for only when a watchdog hears of the message.
  const char* message_name = nullptr;
  bool told_before = false;
  if (std::shared_ptr<Watchdog> dog = watchdog.lock()) {
    message_name = message->GetName();
    dog->OnMessageBeforeRun(id, message_name);
    told_before = true;
  }
  message->Run();
  if (told_before) {
    if (std::shared_ptr<Watchdog> dog = watchdog.lock()) dog->OnMessageAfterRun(id, message_name);
  }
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
