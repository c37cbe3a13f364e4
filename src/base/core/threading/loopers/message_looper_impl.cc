#include "base/core/threading/loopers/message_looper_impl.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/message_looper_impl_sites.h"
#include "base/core/threading/loopers/watchdog.h"
#include "base/log/statement/log_statement.h"
#include "util/time.h"

namespace base::threading {
namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
// Due messages a pass takes out of the queue under one lock.
constexpr size_t kBatchSize = 64;
// Looks at the intake, a yield apart, for a message that a poster is a few instructions from
// pushing, before the looper sleeps until the push wakes it.
constexpr int kIntakeLooks = 16;

// Set only by tests; read on every post and pass, so relaxed: a test sets it before it posts.
std::atomic<int64_t (*)()> g_clock_for_testing{nullptr};

// The monotonic clock, or the clock a test holds still.
int64_t LooperNow() {
  if (int64_t (*clock)() = g_clock_for_testing.load(std::memory_order_relaxed)) return clock();
  return util::MonotonicNowNs();
}

// Appends node to the list whose last node is *last.
void Append(QueuedMessage*& first, QueuedMessage*& last, QueuedMessage* node) {
  node->next = nullptr;
  if (last == nullptr) {
    first = node;
  } else {
    last->next = node;
  }
  last = node;
}

}  // namespace

void SetLooperClockForTesting(int64_t (*clock)()) {
  g_clock_for_testing.store(clock, std::memory_order_relaxed);
}

// Taking due messages out one lock at a time would have the looper's thread contend with
// removals for the queue mutex once per message; a pass takes them in batches instead. A staged
// message stays in the queue's index until the batch is done: RemoveMessage finds it there and
// claims it, and whichever of the two claims a message first has it.
struct MessageLooperImpl::StagedBatch {
  QueuedMessage* entries[kBatchSize];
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
  QueuedMessage* left = queue.TakeAll();
  Recycle(left);
  std::vector<QueuedMessage*> posted;
  intake.TakeAll(posted);
  for (QueuedMessage* node : posted) {
    node->next = nullptr;
    Recycle(node);
  }
}

// ---------------------------------------------------------------------------------------------
// Posting: the checks that every post passes, then the queue (from the looper's own thread) or
// the intake (from any other).

uint64_t MessageLooperImpl::PostOrRunTask(Task task, Location location) {
  std::shared_ptr<Looper> self = shared_from_this();
  if (LooperThread::IsCurrent(self)) {
    task();
    return 0;
  }
  return PostDelayedTask(std::move(task), 0, std::move(location));
}

uint64_t MessageLooperImpl::PostDelayedTask(Task task, uint64_t delay_ms, Location location) {
  QueuedMessage* node = pool.Take();
  // A literal file name is kept by its address, other texts are copied into storage the node
  // keeps: the post allocates nothing for them, and the location's own storage is freed here,
  // on the thread that made it.
  node->SetTask(std::move(task), location);
  // Delays beyond the signed range become negative here and are refused as bad delays.
  return PostMsg(*node, static_cast<int64_t>(delay_ms));
}

uint64_t MessageLooperImpl::PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) {
  // A queued null message would be dereferenced when it runs.
  if (message == nullptr) {
    BASE_LOG_SITE(log::kFault, message_looper_impl_sites::kNullMessage)
        << "PostMsg: null message";
    return 0;
  }
  QueuedMessage* node = pool.Take();
  node->SetMessage(std::move(message));
  return PostMsg(*node, delay_ms);
}

uint64_t MessageLooperImpl::PostMsg(QueuedMessage& filled, int64_t delay_ms) {
  QueuedMessage* node = &filled;
  // The calling thread's looper, asked once for both questions below.
  LooperThread* poster = LooperThread::Current();
  std::shared_ptr<Looper> poster_looper = poster != nullptr ? poster->GetLooper() : nullptr;
  if (!CanPostFrom(poster_looper.get())) {
    BASE_LOG_SITE(log::kFault, message_looper_impl_sites::kIsolatePost)
        << "Isolate looper is not allow post message to Main looper!";
    Recycle(node);
    return 0;
  }
  if (terminated.load()) {
    Recycle(node);
    return 0;
  }
  const int64_t now = LooperNow();
  // A negative delay, or one whose due time does not fit, is refused. Wrapping arithmetic
  // alone would let some of them through (a delay of -2^63 wraps to exactly now).
  if (delay_ms < 0 ||
      delay_ms > (std::numeric_limits<int64_t>::max() - now) / kNanosecondsPerMillisecond) {
    BASE_LOG_SITE(log::kFault, message_looper_impl_sites::kBadDelay)
        << "Bad delay_time, please check!";
    Recycle(node);
    return 0;
  }
  const uint64_t id = sequence.fetch_add(1) + 1;
  node->key = MessageKey{id, now + delay_ms * kNanosecondsPerMillisecond};
  if (poster_looper.get() == this) {
    QueueFromOwnThread(node, now, delay_ms == 0);
  } else {
    PushFromOtherThread(node, now);
  }
  return id;
}

bool MessageLooperImpl::CanPost() {
  // The same answer as asking Looper::Current, without handing a thread that has no looper a
  // copy of EmptyLooper: every such poster would write the null looper's reference count.
  LooperThread* looper_thread = LooperThread::Current();
  if (looper_thread == nullptr) return true;
  return CanPostFrom(looper_thread->GetLooper().get());
}

bool MessageLooperImpl::CanPostFrom(Looper* poster_looper) {
  // The mark first: it is this looper's own field, where most posts stop.
  return !is_main_looper.load() || poster_looper == nullptr || !poster_looper->IsIsolate();
}

void MessageLooperImpl::SetIsMainLooper(bool value) { is_main_looper.store(value); }

void MessageLooperImpl::QueueFromOwnThread(QueuedMessage* node, int64_t now, bool delay_zero) {
  const MessageKey key = node->key;
  {
    MutexLock lock(queue_mutex);
    int64_t wake_due = WakeUpForPost(key.due, now);
    if (wake_due != kNoWakeUp) {
      // What other threads posted may hold an earlier message, whose wake-up a later one could
      // replace on some platforms: decided again with it in the queue.
      if (TakeIntake() != kNoWakeUp) wake_due = WakeUpForPost(key.due, now);
    }
    queue.Insert(node);
    arrived.Add(key.id);
    if (wake_due != kNoWakeUp) {
      WakeUp(wake_due);
      // Outside a pass this is the wake-up that posters rely on; a pass publishes its own at
      // its end.
      if (!in_pass) PublishOwnWakeUp(wake_due, now);
    }
  }
  if (in_pass && delay_zero && OverdueWakeUpWait() > 0) HoldOwnPost(key);
}

int64_t MessageLooperImpl::WakeUpForPost(int64_t due, int64_t now) {
  if (queue.Empty()) return due;
  const int64_t first = queue.First()->key.due;
  if (due < first) return due;
  if (first < now) return first;
  return kNoWakeUp;
}

void MessageLooperImpl::PublishOwnWakeUp(int64_t armed, int64_t now) {
  for (;;) {
    // Left as it is while the looper waits for a message on its way: the first push wakes it.
    // A poster that lowered it meanwhile wakes the looper itself.
    int64_t known = wake_at.load();
    if (known == kIntakeAwaited) return;
    wake_at.compare_exchange_strong(known,
                                    armed > now + kNanosecondsPerMillisecond ? armed : kNoWakeUp);
    if (intake.Empty()) return;
    const int64_t taken = TakeIntake();
    if (taken >= armed) return;
    armed = taken;
    WakeUp(armed);
  }
}

void MessageLooperImpl::PushFromOtherThread(QueuedMessage* node, int64_t now) {
  // Read before the push: from then on the looper may run the node and recycle it.
  const int64_t due = node->key.due;
  intake.Push(node);
  int64_t known = wake_at.load();
  for (;;) {
    if (known == kIntakeAwaited) {
      // The looper waits for a message still on its way, maybe this one: woken at once.
      if (wake_at.compare_exchange_weak(known, now)) {
        WakeUp(now);
        wake_at.notify_all();
        return;
      }
      continue;
    }
    if (!(due < known)) return;
    if (wake_at.compare_exchange_weak(known, due)) {
      WakeUp(due);
      return;
    }
  }
}

void MessageLooperImpl::HoldOwnPost(const MessageKey& key) {
  if (held_front < held.size() && key.due - held.back().due < kNanosecondsPerMillisecond) return;
  held.push_back(key);
}

// ---------------------------------------------------------------------------------------------
// Removal.

bool MessageLooperImpl::RemoveMessage(uint64_t id) {
  if (id == 0) return false;
  // What a removed message holds is moved out under the lock and released after it, where its
  // node is recycled too, since it may use the looper.
  Task task;
  std::shared_ptr<Message> message;
  QueuedMessage* removed = nullptr;
  {
    MutexLock lock(queue_mutex);
    QueuedMessage* node = queue.Find(id);
    // A message posted from another thread may still wait in the intake.
    if (node == nullptr && id <= sequence.load()) {
      TakeIntake();
      node = queue.Find(id);
    }
    if (node == nullptr) return false;
    // Staged by a pass: a claimed one has run, is running or was removed already. The pass
    // recycles the node once its batch is done.
    if (node->place == QueuedMessage::Place::kNone && node->claimed.exchange(true)) return false;
    node->TakeWork(task, message);
    if (node->place != QueuedMessage::Place::kNone) {
      queue.Remove(node);
      removed = node;
      removed->next = nullptr;
    }
  }
  Recycle(removed);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Passes: running what is due on the looper's thread, between the watchdog's events.

void MessageLooperImpl::RunDueMessages() {
  if (in_pass) {
    // Called by a message that a pass runs: the messages that pass has staged come first.
    RunPass(LooperNow());
    MutexLock lock(queue_mutex);
    if (!queue.Empty()) WakeUp(queue.First()->key.due);
    return;
  }
  in_pass = true;
  bool again = true;
  while (again) {
    wake_at.store(kPassUnderWay);
    RunPass(LooperNow());
    MutexLock lock(queue_mutex);
    again = ArmNextWakeUp(LooperNow());
  }
  in_pass = false;
  held.clear();
  held_front = 0;
}

void MessageLooperImpl::RunPass(int64_t now) {
  // Inside a running message: the messages that the passes around it have staged but not
  // reached come first in the queue's order, outermost first.
  if (staged != nullptr) {
    std::vector<StagedBatch*> outer_batches;
    for (StagedBatch* batch = staged; batch != nullptr; batch = batch->outer) {
      outer_batches.push_back(batch);
    }
    for (auto it = outer_batches.rbegin(); it != outer_batches.rend(); ++it) RunStaged(**it);
  }
  StagedBatch batch;
  bool linked = false;
  bool pass_over = false;
  for (;;) {
    QueuedMessage* done_first = nullptr;
    QueuedMessage* done_last = nullptr;
    {
      MutexLock lock(queue_mutex);
      if (!linked) {
        batch.outer = staged;
        staged = &batch;
        linked = true;
        TakeIntake();
        taken_in_earliest = kNoWakeUp;
      }
      // The last batch's messages have all been run or removed by now.
      for (size_t i = 0; i < batch.count; ++i) {
        queue.Unindex(batch.entries[i]);
        Append(done_first, done_last, batch.entries[i]);
      }
      batch.count = 0;
      batch.next = 0;
      bool looked_again = false;
      while (!pass_over && batch.count < kBatchSize && !queue.Empty()) {
        const QueuedMessage* first = queue.First();
        if (!(first->key.due < now)) break;
        if (first->key.id > arrived.AllUpTo()) {
          // A message with a smaller id is on its way, most likely pushed while the last batch
          // ran: one more look at the intake before the pass ends on it.
          if (looked_again || intake.Empty()) break;
          TakeIntake();
          looked_again = true;
          continue;
        }
        batch.entries[batch.count++] = queue.TakeFirst();
      }
      if (batch.count < kBatchSize) pass_over = true;
      if (batch.count == 0) staged = batch.outer;
    }
    Recycle(done_first);
    if (batch.count == 0) return;
    RunStaged(batch);
  }
}

void MessageLooperImpl::RunStaged(StagedBatch& batch) {
  while (batch.next < batch.count) {
    QueuedMessage* node = batch.entries[batch.next++];
    if (node->claimed.exchange(true)) continue;
    RunTakenMessage(node);
  }
}

QueuedMessage* MessageLooperImpl::FirstStaged() {
  QueuedMessage* first = nullptr;
  // From the innermost batch outwards, so that the outermost one's first is what remains.
  for (StagedBatch* batch = staged; batch != nullptr; batch = batch->outer) {
    for (size_t i = batch->next; i < batch->count; ++i) {
      if (!batch->entries[i]->claimed.load()) {
        first = batch->entries[i];
        break;
      }
    }
  }
  return first;
}

bool MessageLooperImpl::RunOneDueMessage(bool rearm, int64_t now) {
  // Inside a pass, the messages it and the passes around it have staged come first in the
  // queue's order, outermost first; the pass skips the one taken here.
  while (QueuedMessage* node = staged != nullptr ? FirstStaged() : nullptr) {
    if (node->key.due >= now) return false;
    // A removal from another thread may claim it first; then the next one is the first.
    if (node->claimed.exchange(true)) continue;
    if (rearm) {
      MutexLock lock(queue_mutex);
      if (QueuedMessage* next = FirstStaged()) {
        WakeUp(next->key.due);
      } else if (!queue.Empty()) {
        WakeUp(queue.First()->key.due);
      }
    }
    // The batch recycles the node once it is done.
    RunTakenMessage(node);
    return true;
  }
  const bool outer = !in_pass;
  if (outer) wake_at.store(kPassUnderWay);
  QueuedMessage* node = nullptr;
  {
    MutexLock lock(queue_mutex);
    TakeIntake();
    if (outer) taken_in_earliest = kNoWakeUp;
    if (!queue.Empty() && MayRun(queue.First(), now)) {
      node = queue.TakeFirst();
      queue.Unindex(node);
    }
    if (rearm && outer) {
      if (ArmNextWakeUp(LooperNow()) && !queue.Empty()) {
        // Due messages from other threads arrived, or the one the first waited for: one more
        // wake-up at once, as theirs would.
        WakeUp(queue.First()->key.due);
        wake_at.store(kNoWakeUp);
      }
    } else if (rearm && !queue.Empty()) {
      WakeUp(queue.First()->key.due);
    } else if (outer) {
      wake_at.store(kNoWakeUp);
    }
  }
  if (node == nullptr) return false;
  RunTakenMessage(node);
  Recycle(node);
  return true;
}

void MessageLooperImpl::RunTakenMessage(QueuedMessage* node) {
  // The name is asked for only when a watchdog hears of the message.
  MessageNameBuffer name_buffer;
  const char* message_name = nullptr;
  bool told_before = false;
  if (std::shared_ptr<Watchdog> dog = watchdog.lock()) {
    message_name = node->Name(name_buffer);
    dog->OnMessageBeforeRun(node->key.id, message_name);
    told_before = true;
  }
  node->Run();
  if (told_before) {
    if (std::shared_ptr<Watchdog> dog = watchdog.lock()) {
      dog->OnMessageAfterRun(node->key.id, message_name);
    }
  }
  // What the task holds is released as soon as it has run.
  node->ClearWork();
}

bool MessageLooperImpl::MayRun(const QueuedMessage* first, int64_t now) {
  return first->key.due < now && first->key.id <= arrived.AllUpTo();
}

int64_t MessageLooperImpl::TakeIntake() {
  taken_in.clear();
  intake.TakeAll(taken_in);
  if (taken_in.empty()) return kNoWakeUp;
  for (QueuedMessage* taken : taken_in) taken->next = nullptr;
  const int64_t earliest = queue.InsertAll(taken_in);
  // In id order now: most takes bring a run of ids without a gap, the rest arrive one by one.
  const uint64_t first_id = taken_in.front()->key.id;
  const uint64_t last_id = taken_in.back()->key.id;
  if (last_id - first_id + 1 == taken_in.size()) {
    arrived.AddRun(first_id, last_id);
  } else {
    for (const QueuedMessage* taken : taken_in) arrived.Add(taken->key.id);
  }
  if (earliest < taken_in_earliest) taken_in_earliest = earliest;
  return earliest;
}

const MessageKey* MessageLooperImpl::FirstHeld(int64_t now) {
  const int64_t wait = OverdueWakeUpWait();
  // One that has run already (a pass for what other threads posted took it along) or been
  // removed holds nothing back.
  while (held_front < held.size() &&
         (held[held_front].due + wait <= now || queue.Find(held[held_front].id) == nullptr)) {
    ++held_front;
  }
  if (held_front == held.size()) {
    held.clear();
    held_front = 0;
    return nullptr;
  }
  return &held[held_front];
}

// ---------------------------------------------------------------------------------------------
// The wake-up that a pass arranges as it ends, and its publication to posters.

// The published wake-up, wake_at, tells posters on other threads whether the looper will look
// at the intake in time for their messages without being woken. Each state, who sets it, and
// what a poster whose message is due at `due` does on seeing it:
//
//   state           set by                                      a poster that sees it
//   --------------  ------------------------------------------  -------------------------------
//   a due time T    ArmNextWakeUp and PublishOwnWakeUp, on the  due < T: lowers it to due and
//                   looper's thread, for a wake-up arranged     calls WakeUp(due); otherwise
//                   more than a millisecond ahead; a poster     nothing, as the wake-up at T
//                   that lowered it to its own due time         takes its message in
//   kPassUnderWay   RunDueMessages and an outermost             nothing: the pass looks at the
//                   RunOneDueMessage as a pass begins, and      intake before it ends
//                   ArmNextWakeUp while it takes in what came
//                   during its own arming; the looper's thread
//   kIntakeAwaited  AwaitIntake and AwaitArrivals, on the       sets it to now, calls
//                   looper's thread: a message with a smaller   WakeUp(now) and wakes the wait
//                   id is on its way, and the looper sleeps     of AwaitArrivals: its push may
//                   until the next push                         be the one awaited
//   kNoWakeUp       at construction; ArmNextWakeUp and          lowers it to due and calls
//                   PublishOwnWakeUp with nothing queued, or    WakeUp(due)
//                   for a wake-up less than a millisecond
//                   ahead (it may come late); RunOneDueMessage
//                   when it asks for a wake-up at once, or
//                   takes a message without arranging one;
//                   WakeUpFailed, from any thread, for a
//                   wake-up that will not come
//
// A poster changes it only by compare-and-swap, downwards or away from kIntakeAwaited, so that
// of many posts racing for one wake-up only the first calls WakeUp. The looper's thread stores
// kPassUnderWay outright as a pass begins, and what it arranged outright as the pass ends (no
// poster changes kPassUnderWay); kNoWakeUp outright at any time, which only has posters wake
// it more often; otherwise it uses compare-and-swap too (PublishOwnWakeUp). After every store
// but kNoWakeUp it looks at the intake once more: a push that came before the store is taken
// in, and one that came after it sees the new state.
bool MessageLooperImpl::ArmNextWakeUp(int64_t now) {
  int64_t armed = kNoWakeUp;
  for (;;) {
    // What other threads posted while the pass ran and is due already would have had a wake-up
    // from their thread run it at once, not after the looper's own overdue timeout.
    if (taken_in_earliest <= now) return true;
    if (!queue.Empty()) {
      const QueuedMessage* first = queue.First();
      if (first->key.due < now && first->key.id > arrived.AllUpTo()) return AwaitIntake();
      int64_t at = first->key.due;
      // A post of this thread made during this call, or one behind it: when its wait is over.
      const MessageKey* hold = FirstHeld(now);
      if (hold != nullptr && !(first->key < *hold)) {
        at = std::max(at, hold->due + OverdueWakeUpWait());
      }
      // A message already due, one that fell due while the pass ran among them, runs on the
      // platform's next turn rather than after the wait its own posts get: a time less than
      // a millisecond ahead, which a wake-up counted in whole milliseconds serves at once.
      if (at <= now && OverdueWakeUpWait() > 0) at = now + kNanosecondsPerMillisecond - 1;
      if (at < armed) {
        armed = at;
        WakeUp(armed);
      }
    }
    // A wake-up less than a millisecond ahead may come later than asked: posters then wake the
    // looper themselves.
    wake_at.store(armed > now + kNanosecondsPerMillisecond ? armed : kNoWakeUp);
    if (intake.Empty()) return false;
    wake_at.store(kPassUnderWay);
    TakeIntake();
    now = LooperNow();
  }
}

bool MessageLooperImpl::AwaitIntake() {
  // Its poster has taken the id and is a few instructions from pushing, unless it has been
  // descheduled: a few looks, then a sleep that its push ends.
  for (int look = 0; look <= kIntakeLooks; ++look) {
    if (look == kIntakeLooks) {
      wake_at.store(kIntakeAwaited);
      // A push before the store may not have seen it: one look more.
    } else if (look > 0) {
      std::this_thread::yield();
    }
    if (intake.Empty()) continue;
    TakeIntake();
    if (queue.First()->key.id <= arrived.AllUpTo()) return true;
  }
  return false;
}

void MessageLooperImpl::AwaitArrivals(uint64_t accepted) {
  for (int look = 0;; ++look) {
    bool sleep = false;
    {
      MutexLock lock(queue_mutex);
      TakeIntake();
      if (arrived.AllUpTo() >= accepted) return;
      if (look >= kIntakeLooks) {
        wake_at.store(kIntakeAwaited);
        sleep = intake.Empty();
      }
    }
    if (sleep) {
      // No loop runs now to serve a wake-up: the poster's push ends this wait itself.
      wake_at.wait(kIntakeAwaited);
    } else {
      std::this_thread::yield();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Running the platform loop and stopping.

void MessageLooperImpl::Run() {
  if (terminated.load()) return;
  RunPlatformLoop();
  terminated.exchange(true);
  DoWork();
  ClosePlatformLoop();
  QueuedMessage* left = nullptr;
  {
    MutexLock lock(queue_mutex);
    TakeIntake();
    left = queue.TakeAll();
  }
  Recycle(left);
}

void MessageLooperImpl::DoWork() {
  const int64_t now = LooperNow();
  // Every message accepted by now runs if it is due, in order: those still on their way are
  // waited for. One accepted later races with the stop, and may be left unrun.
  AwaitArrivals(sequence.load());
  QueuedMessage* first = nullptr;
  QueuedMessage* last = nullptr;
  {
    MutexLock lock(queue_mutex);
    TakeIntake();
    while (!queue.Empty() && MayRun(queue.First(), now)) {
      QueuedMessage* node = queue.TakeFirst();
      queue.Unindex(node);
      Append(first, last, node);
    }
  }
  for (QueuedMessage* node = first; node != nullptr; node = node->next) {
    node->Run();
    node->ClearWork();
  }
  Recycle(first);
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
      0, Location(message_looper_impl_sites::kStopTask));
  terminated.exchange(true);
}

void MessageLooperImpl::RunPlatformLoop() {}

void MessageLooperImpl::StopPlatformLoop() {}

int32_t MessageLooperImpl::ClosePlatformLoop() { return 0; }

// ---------------------------------------------------------------------------------------------
// The rest of the interface, and giving nodes back.

const char* MessageLooperImpl::GetName() { return name.c_str(); }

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
        std::shared_ptr<Watchdog> still_there = weak_watchdog.lock();
        if (looper && still_there) looper->SetWatchdog(std::move(still_there));
      },
      0, Location(message_looper_impl_sites::kSetWatchdogTask));
}

void MessageLooperImpl::Recycle(QueuedMessage* list) {
  for (QueuedMessage* node = list; node != nullptr; node = node->next) {
    node->ClearWork();
    node->claimed.store(false, std::memory_order_relaxed);
  }
  pool.Give(list);
}

}  // namespace base::threading
