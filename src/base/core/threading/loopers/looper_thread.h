// LooperThread: a thread that owns a looper. LooperThreadImpl comes in two kinds: a new thread,
// started by its constructor, that makes its own event-loop looper and runs it until the looper
// is terminated; and a wrapper that makes an existing thread (the host's thread that starts the
// engine) a looper thread around a platform looper that runs while that thread dispatches its
// window messages.
//
// Every looper thread is registered in its own thread's slot "base.threading.looper_thread";
// that slot is how code finds the calling thread's looper (Looper::Current), its looper thread
// (LooperThread::Current) and whether a looper is its own (LooperThread::IsCurrent). A new
// looper thread is owned by whoever made it, who terminates its looper and joins it before
// destroying it; a wrapper is owned by its thread's slot and destroyed when that thread clears
// its slots.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_THREAD_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_THREAD_H_

#include <memory>
#include <string>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/thread.h"
#include "base/core/threading/primitives/signal_mutex.h"

namespace base::threading {

// The named slot under which each looper thread keeps itself.
inline constexpr char kLooperThreadSlot[] = "base.threading.looper_thread";

class LooperThread {
 public:
  virtual ~LooperThread() = default;

  // The thread's handle: that of its Thread for a new thread (null when it did not start), a
  // platform thread handle of the wrapped thread for a wrapper.
  virtual void* NativeHandle() = 0;
  // Waits for a new thread to end; its looper must have been terminated first. A wrapper does
  // nothing. The owner's thread only, never the looper thread itself.
  virtual void Join() = 0;
  // The thread's id in decimal; empty for a new thread that could not be started.
  virtual std::string ThreadId() = 0;
  // The thread's looper; empty when a new thread could not be started. Any thread.
  virtual std::shared_ptr<Looper> GetLooper() = 0;

  // The calling thread's looper thread, or null; confers no ownership.
  static LooperThread* Current();
  // Whether looper is the very looper of the calling thread's looper thread.
  static bool IsCurrent(const std::shared_ptr<Looper>& looper);
};

class LooperThreadImpl : public LooperThread {
 public:
  // Starts a new thread named name running a MessageLooperDefault of that name and isolate
  // flag, and returns once it is registered and its looper accepts posts. When the thread
  // cannot be started, a level-1 record says so and the object has no looper (GetLooper is
  // empty); the constructor never waits for a thread that does not run.
  LooperThreadImpl(const std::string& name, bool isolate);
  // Wraps the calling thread around looper, with a duplicate of its thread handle (the
  // pseudo-handle when none can be made). Does not register itself: its creator stores it in
  // the slot.
  explicit LooperThreadImpl(std::shared_ptr<Looper> looper);
  // Terminates the looper. A new thread not yet joined is joined here, after the terminate, so
  // that its looper outlives its run; a wrapper closes its duplicated handle.
  ~LooperThreadImpl() override;

  LooperThreadImpl(const LooperThreadImpl&) = delete;
  LooperThreadImpl& operator=(const LooperThreadImpl&) = delete;

  void* NativeHandle() override;
  void Join() override;
  std::string ThreadId() override;
  std::shared_ptr<Looper> GetLooper() override;

 private:
  void* handle = nullptr;
  std::unique_ptr<base::signal_mutex> start_signal;
  std::unique_ptr<Thread> thread;
  std::shared_ptr<Looper> looper;
  std::string thread_id;
};

// A platform looper named name for the calling thread: a MessageLooperPlatform when a host
// has set both strategy hooks, else a MessageLooperWin. Call on the thread that will run it.
std::shared_ptr<Looper> CreatePlatformLooper(const char* name);

// The slot deleter of a wrapper: destroys the LooperThread behind a non-null pointer.
void DeleteLooperThread(void* looper_thread);

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_LOOPER_THREAD_H_
