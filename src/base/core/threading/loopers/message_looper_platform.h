// The platform looper: a message looper whose waiting is done by a strategy supplied from
// outside the module, for a host that drives its own thread's loop in a way of its own. The
// looper forwards its five platform operations to the strategy, adding nothing.
//
// CreatePlatformLooper makes one only when a host has set both process-wide hooks below, and a
// window looper otherwise; nothing in the module sets them. The looper owns its strategy: it
// hands it to the releaser when it gets a new one and when it is destroyed. Each operation
// runs on the thread the looper's contract gives it; the strategy's WakeUp is called from any
// thread.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_PLATFORM_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_PLATFORM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/core/threading/loopers/message_looper_impl.h"

namespace base::threading {

class Looper;

// What a host supplies for its thread's loop. WakeUp arranges, from any thread, without
// blocking and without taking any lock of the looper, that the looper's RunDueMessages is
// called on the looper's thread (which finds it with Looper::Current) once due has come.
// RunPlatformLoop blocks until StopPlatformLoop, if the looper is ever run;
// ClosePlatformLoop releases what the loop holds and returns its status.
class PlatformLooperStrategy {
 public:
  // The first operation of the table; the looper never calls it, its releaser does.
  virtual ~PlatformLooperStrategy() = default;
  virtual void* GetPlatformHandle() = 0;
  virtual void RunPlatformLoop() = 0;
  virtual void StopPlatformLoop() = 0;
  virtual int32_t ClosePlatformLoop() = 0;
  // due: steady-clock nanoseconds; one already passed means as soon as possible, and coming
  // early is harmless (the looper runs what is due and asks again for the rest). A wake-up
  // asked for from another thread than the looper's must never postpone an earlier one still
  // pending: posters call this in any order, each relying on its own due time, so of several
  // pending the earliest must be served (a single timer keeps the earliest time it was set
  // for until it fires, as the window looper's does). A call from the looper's own thread may
  // replace the pending wake-up, also with a later one; the looper asks again for any that
  // this would lose.
  virtual void WakeUp(int64_t due) = 0;
};

using PlatformLooperStrategyFactoryFunction = PlatformLooperStrategy* (*)();
using PlatformLooperStrategyReleaserFunction = void (*)(PlatformLooperStrategy* strategy);

// The process-wide hooks, null at load. A host sets both before the engine starts; they are
// read once per platform looper that CreatePlatformLooper makes.
extern std::atomic<PlatformLooperStrategyFactoryFunction> PlatformLooperStrategyFactory;
extern std::atomic<PlatformLooperStrategyReleaserFunction> PlatformLooperStrategyReleaser;

class MessageLooperPlatform : public MessageLooperImpl {
 public:
  using Releaser = std::function<void(PlatformLooperStrategy*)>;

  // Not isolate; holds no strategy until SetStrategy. Construct through std::make_shared.
  explicit MessageLooperPlatform(const char* name);
  // Hands the strategy, if any, to its releaser.
  ~MessageLooperPlatform() override;

  MessageLooperPlatform(const MessageLooperPlatform&) = delete;
  MessageLooperPlatform& operator=(const MessageLooperPlatform&) = delete;

  // Gives the looper a strategy and the releaser that releases it; an earlier strategy goes to
  // its own releaser first. Call before the looper is shared with other threads.
  void SetStrategy(PlatformLooperStrategy* new_strategy, Releaser new_releaser);

  // The strategy's handle; null without a strategy. Any thread.
  void* GetPlatformHandle() override;

 protected:
  // Each forwards to the strategy; without one they do nothing (ClosePlatformLoop gives 0).
  void RunPlatformLoop() override;
  void StopPlatformLoop() override;
  int32_t ClosePlatformLoop() override;
  void WakeUp(int64_t due) override;

 private:
  PlatformLooperStrategy* strategy = nullptr;
  Releaser releaser;
};

// When both hooks are set: a platform looper of that name holding a strategy from the factory
// hook, released through the releaser hook. Otherwise null, and neither hook is called.
// Called by CreatePlatformLooper on the thread the looper is for.
std::shared_ptr<Looper> MakeStrategyLooper(const char* name);

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_PLATFORM_H_
