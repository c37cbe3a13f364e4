// MessageLooperImpl: the queue behind every real looper. It stamps each posted message with a
// 64-bit id and a steady-clock due time, keeps the messages ordered by due time (the id breaks
// ties), decides when its thread must be woken, runs due messages on that thread between the
// watchdog's before and after events, refuses posts from isolate loopers to the main looper
// (the one the engine marks so) and stops in an orderly way. A poster on another thread takes
// its id before its message can reach the looper's thread; no message runs while one with a
// smaller id is on its way.
//
// How the thread waits is a platform variant's business: a class derived from this one
// supplies WakeUp and GetPlatformHandle and may supply the run, stop and close of its loop.
// Made through std::make_shared (as one of the variants) and held by shared references. The
// posting operations, Terminate, SetWatchdog, GetName and IsIsolate may be called on any
// thread; Run, RunDueMessages, RunOneDueMessage and DoWork on the looper's thread only.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_IMPL_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/core/threading/loopers/arrived_ids.h"
#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/message_intake.h"
#include "base/core/threading/loopers/message_pool.h"
#include "base/core/threading/loopers/message_queue.h"
#include "base/core/threading/loopers/queued_message.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base::threading {

class MessageLooperImpl : public Looper {
 public:
  MessageLooperImpl(const char* name, bool isolate);
  // Releases the watchdog reference and every queued message unrun.
  ~MessageLooperImpl() override;

  MessageLooperImpl(const MessageLooperImpl&) = delete;
  MessageLooperImpl& operator=(const MessageLooperImpl&) = delete;

  // On the looper's own thread the task runs at once (even once terminated, and without
  // watchdog events) and 0 is returned; elsewhere it is queued with delay 0.
  uint64_t PostOrRunTask(Task task, Location location) override;
  uint64_t PostDelayedTask(Task task, uint64_t delay_ms, Location location) override;
  // Id 0 and ids not queued (never given, already run or taken out to run) give false.
  bool RemoveMessage(uint64_t id) override;
  const char* GetName() override;
  // Runs the platform loop until the looper is stopped, then runs the due messages once more,
  // closes the loop and releases what is still queued. Returns at once on a terminated looper.
  void Run() override;
  // Runs every message due at the start of the pass, then arranges the wake-up for the first
  // one still queued. A message posted during the pass waits for that wake-up; one that fell
  // due while the pass ran is run at once, or on the platform's next turn.
  void RunDueMessages() override;
  // Queues the task that stops the platform loop, then refuses further posts.
  void Terminate() override;
  bool IsIsolate() override;
  // Stores the watchdog on the looper's thread: called elsewhere, it queues a task that does,
  // holding the watchdog weakly, so a watchdog gone before the task runs stays unset. On a
  // terminated looper the watchdog stays unset.
  void SetWatchdog(std::shared_ptr<Watchdog> watchdog) override;
  // Returns 0 and releases the message when the calling thread's looper is isolate and this is
  // the main looper, when the looper is terminated, or when the due time would lie before now
  // (negative delay or overflow). A refused post consumes no id.
  uint64_t PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) override;

  // Marks this looper as the main looper, the one to which isolate loopers' threads may not
  // post, or takes the mark back. The engine marks its looper 1 once it is up and takes the
  // mark back as it stops, so that the looper is marked exactly while the engine's MainLooper
  // gives it. A new looper is not marked. Any thread.
  void SetIsMainLooper(bool value);
  // False when the calling thread's looper is isolate and this looper is marked as the main
  // looper.
  bool CanPost();
  // Takes the first message if it is due strictly before now, and every message with a smaller
  // id has reached the looper, and runs it between the watchdog's events; with rearm, first
  // arranges the wake-up for the message that is then first. Called from a message of a
  // RunDueMessages pass, the first message is the next one due, also when the pass has taken
  // it out of the queue already. Returns whether a message ran. The looper's thread only.
  bool RunOneDueMessage(bool rearm, int64_t now);

 protected:
  // The platform loop: blocks until StopPlatformLoop. Called once, by Run.
  virtual void RunPlatformLoop();
  // The final pass of Run: runs every message due by now, without watchdog events or wake-up.
  virtual void DoWork();
  // Makes RunPlatformLoop return; called on the looper's thread by the task Terminate queues.
  virtual void StopPlatformLoop();
  // Releases the platform loop; called once, by Run, after the final pass. The status is the
  // platform's and is not read.
  virtual int32_t ClosePlatformLoop();
  // Arranges that RunDueMessages is called on the looper's thread (through Looper::Current)
  // once due (steady-clock nanoseconds) has come; a due time already passed means as soon as
  // possible, and coming early is harmless.
  //
  // A wake-up asked for from another thread never postpones an earlier one still pending,
  // whichever thread asked for that one: posters ask for theirs outside the queue mutex, in
  // any order, and each relies on its own coming by its due time, so of several pending the
  // earliest is served. Only a call from the looper's own thread may replace the pending
  // wake-up with a later one (the event loop's timer is started again so): that thread asks
  // for each of its wake-ups from the whole queue, once it has taken in what other threads
  // posted, and asks again for any that such a replacement would lose. The window looper
  // keeps the earliest in either case; a platform strategy is held to the same rule.
  //
  // Called from any thread, and on the looper's own thread with the queue mutex held: must
  // not take that mutex, block or run messages.
  virtual void WakeUp(int64_t due) = 0;
  // Tells the looper that a wake-up WakeUp was asked for will not come, so that the next post
  // from another thread asks again. Any thread.
  void WakeUpFailed() { wake_at.store(kNoWakeUp); }
  // How long the variant's wake-up from the looper's own thread waits for a due time that has
  // already passed (nanoseconds; 0 for none), so that the looper does not spin on its own
  // posts; such a variant serves a due time less than a millisecond ahead on its next turn. A
  // message that a message of a pass posts with delay 0 then waits as long from its post, and
  // a pass that ends with a message already due asks for its next turn instead.
  virtual int64_t OverdueWakeUpWait() const { return 0; }

 private:
  // Due messages that a pass of RunDueMessages took out of the queue together and runs one by
  // one; until one runs it can still be removed. Defined in the .cc file.
  struct StagedBatch;

  // What wake_at holds besides a due time (the table above ArmNextWakeUp says who sets each
  // and what a poster does on seeing it): a pass is under way, or will start at once, and looks
  // at the intake before it ends; the looper sleeps until the next message pushed into the
  // intake, and the poster wakes it at once whatever its due time; or no wake-up is known to
  // come.
  static constexpr int64_t kPassUnderWay = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kIntakeAwaited = std::numeric_limits<int64_t>::min() + 1;
  static constexpr int64_t kNoWakeUp = std::numeric_limits<int64_t>::max();

  // The path of every post, whether its work came as a task or as a Message: refuses a node
  // filled with its work (recycling it and returning 0), or stamps it with its id and due time
  // and hands it to QueueFromOwnThread or PushFromOtherThread, returning the id. It shares the
  // public operation's name because the records of its refusals carry that name; it takes the
  // node by reference, so that a null argument of the public one never chooses it. Any thread.
  uint64_t PostMsg(QueuedMessage& filled, int64_t delay_ms);
  // A stamped post of the looper's own thread: into the queue, with the wake-up the queue
  // called for before the insert (WakeUpForPost), which outside a pass is also published to
  // posters. delay_zero: the post was made with delay 0. The looper's thread only.
  void QueueFromOwnThread(QueuedMessage* node, int64_t now, bool delay_zero);
  // A stamped post of any other thread: into the intake, waking the looper only when the
  // published wake-up may come after the node's due time. The node is the looper's as soon as
  // it is pushed.
  void PushFromOtherThread(QueuedMessage* node, int64_t now);
  // CanPost for a caller whose thread's looper is poster_looper (null for none).
  bool CanPostFrom(Looper* poster_looper);
  // Moves what other threads posted into the queue; returns the earliest due time among it,
  // or kNoWakeUp.
  int64_t TakeIntake() REQUIRES(queue_mutex);
  // The wake-up that a post of the looper's own thread due at due needs, decided from the queue
  // before the insert: at due when the queue is empty or the post comes first, at the first
  // message's due time when that has passed; kNoWakeUp for none.
  int64_t WakeUpForPost(int64_t due, int64_t now) REQUIRES(queue_mutex);
  // Whether a pass at now may take the first message: it is due, and every message with a
  // smaller id has reached the looper.
  bool MayRun(const QueuedMessage* first, int64_t now) REQUIRES(queue_mutex);
  // Arranges the wake-up for the first queued message, publishes it to posters and takes in
  // what they posted meanwhile. Returns true when a pass must follow at once: they posted
  // something already due, which a wake-up from their thread would have had run at once, or
  // the message the first one waited for has come. On the looper's thread.
  bool ArmNextWakeUp(int64_t now) REQUIRES(queue_mutex);
  // The first message is due but a message with a smaller id is still on its way: looks for
  // it a few times, then has the next push wake the looper. Returns true when it has come.
  bool AwaitIntake() REQUIRES(queue_mutex);
  // Takes in what other threads posted until every id up to accepted has reached the looper.
  // Outside queue_mutex; the looper's thread only.
  void AwaitArrivals(uint64_t accepted);
  // Records a post that a message of a pass makes to its own looper with delay 0: should it
  // be first when the pass ends, the wake-up waits OverdueWakeUpWait from its post. The
  // looper's thread only.
  void HoldOwnPost(const MessageKey& key);
  // The first such post still queued whose wait is not over at now, or null; drops the
  // others. The looper's thread only.
  const MessageKey* FirstHeld(int64_t now) REQUIRES(queue_mutex);
  // Runs the staged messages of batch from its cursor on, each unless RemoveMessage got it
  // first. The looper's thread only.
  void RunStaged(StagedBatch& batch);
  // The first staged message not yet claimed, of the outermost pass first; null for none. The
  // looper's thread only.
  QueuedMessage* FirstStaged();
  // One pass over the messages due before now, in batches. The looper's thread only.
  void RunPass(int64_t now);
  // Runs one message taken out of the queue between the watchdog's events.
  void RunTakenMessage(QueuedMessage* node);
  // Clears the work of the nodes of a list and gives them back to the pool. Never under
  // queue_mutex, since what the work holds may use the looper as it goes (a task's captures
  // may remove a message or post in their destructors): every caller releases the lock first,
  // and a removal moves the work out under the lock and releases it after.
  void Recycle(QueuedMessage* list) EXCLUDES(queue_mutex);
  // Publishes armed, the time of the wake-up just arranged, to posters, then takes in what
  // they pushed before they could see it and wakes for it when it comes earlier.
  void PublishOwnWakeUp(int64_t armed, int64_t now) REQUIRES(queue_mutex);

  std::string name;
  std::atomic<bool> terminated = false;
  // Set by the engine while this is its main looper; read by every post, for the isolate rule.
  std::atomic<bool> is_main_looper = false;
  bool isolate;
  // Declared before the structures that hold its nodes, so that it outlives them.
  MessagePool pool;
  // Last message id handed out. Every poster writes it: on a cache line of its own (the
  // intake's stripes begin a new one), so that the fields posters only read stay in their
  // caches.
  alignas(64) std::atomic<uint64_t> sequence = 0;
  MessageIntake intake;
  // The time by which a wake-up already arranged will have the looper look at the intake,
  // kPassUnderWay, kIntakeAwaited or kNoWakeUp (the table above ArmNextWakeUp). A post from
  // another thread wakes the looper only when its due time is earlier, and lowers it first, so
  // that of many such posts only the first wakes.
  std::atomic<int64_t> wake_at = kNoWakeUp;
  Mutex queue_mutex;
  MessageQueue queue GUARDED_BY(queue_mutex);
  // The ids that have reached the queue, from the intake or the looper's own thread.
  ArrivedIds arrived GUARDED_BY(queue_mutex);
  // What TakeIntake takes; kept for its storage.
  std::vector<QueuedMessage*> taken_in GUARDED_BY(queue_mutex);
  // The batch of the innermost pass of RunDueMessages under way, linked to those of the passes
  // it runs inside; null between passes. Changed on the looper's thread under queue_mutex, so
  // that thread may read it without the lock: the analysis cannot say so, and leaves it
  // unchecked.
  StagedBatch* staged = nullptr;
  // The earliest due time among what has been taken from the intake since the current pass
  // began, or kNoWakeUp.
  int64_t taken_in_earliest GUARDED_BY(queue_mutex) = kNoWakeUp;
  // Whether a pass is under way. The looper's thread only.
  bool in_pass = false;
  // Posts with delay 0 that the messages of the current RunDueMessages made to this looper,
  // from held_front on, in running order; one less than a millisecond after the last kept is
  // not kept, and waits as long as that one. The looper's thread only.
  std::vector<MessageKey> held;
  size_t held_front = 0;
  // Written and read on the looper's thread only.
  std::weak_ptr<Watchdog> watchdog;
};

// For tests that need messages to share a due time: while clock is set, message loopers read
// the time by which they stamp due times and run their passes from it, in steady-clock
// nanoseconds; null restores the steady clock. Process-wide; the module never calls it.
void SetLooperClockForTesting(int64_t (*clock)());

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_IMPL_H_
