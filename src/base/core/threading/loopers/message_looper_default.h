// MessageLooperDefault: the message looper that waits in an event loop of the event-loop
// library; every looper thread the engine starts runs one. It owns its loop, a one-shot timer
// for the wake-ups its own thread arranges, and an async handle through which other threads
// wake it. Made through std::make_shared on the thread that will run it, which then calls Run;
// Run returns once the looper is terminated. Only the async send reaches the loop from other
// threads, and never once the loop has been closed.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_DEFAULT_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_DEFAULT_H_

#include <uv.h>

#include <atomic>
#include <cstdint>

#include "base/core/threading/loopers/message_looper_impl.h"
#include "base/mutex.h"

namespace base::threading {

class MessageLooperDefault : public MessageLooperImpl {
 public:
  // Initialises the loop, the timer and the async handle on the calling thread.
  MessageLooperDefault(const char* name, bool isolate);
  // The loop is closed by Run, not here.
  ~MessageLooperDefault() override;

  MessageLooperDefault(const MessageLooperDefault&) = delete;
  MessageLooperDefault& operator=(const MessageLooperDefault&) = delete;

  // The address of the loop. Any thread.
  void* GetPlatformHandle() override;

  // The callback of the timer and the async handle: runs the calling thread's looper.
  static void OnUvWake(uv_timer_t* handle);
  static void OnUvWake(uv_async_t* handle);

 protected:
  void RunPlatformLoop() override;
  void StopPlatformLoop() override;
  // Closes the loop, closing any handle still open; returns the library's status.
  int32_t ClosePlatformLoop() override;
  // On the looper's thread: the timer, for the time left to due or 10 ms when due has come.
  // Elsewhere: an async send. Nothing once the loop has been closed.
  void WakeUp(int64_t due) override;
  // The timer's 10 ms for a due time already passed.
  int64_t OverdueWakeUpWait() const override;

 private:
  // Whether this looper's thread is the calling thread.
  bool OnOwnThread();

  uv_loop_t loop;
  uv_timer_t timer;
  uv_async_t async;
  // Guards closed against async sends from other threads racing with the close.
  Mutex close_mutex;
  // Written under close_mutex on the looper's thread (or while the looper is made or
  // destroyed), which also reads it without the mutex; other threads read it only under the
  // mutex. The analysis cannot express such a field, so it is left unchecked.
  bool closed = false;
  // Set by the thread that sends to the async handle, cleared on the looper's thread as the
  // send is served: while it is set a further wake-up from another thread would merge into the
  // pending one, so it is skipped before it reaches close_mutex and the library.
  std::atomic<bool> async_pending = false;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_DEFAULT_H_
