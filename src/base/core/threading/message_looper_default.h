// MessageLooperDefault: the message looper that waits in an event loop of the event-loop
// library; every looper thread the engine starts runs one. It owns its loop, a one-shot timer
// for the wake-ups its own thread arranges, and an async handle through which other threads
// wake it. Made through std::make_shared on the thread that will run it, which then calls Run;
// Run returns once the looper is terminated. Only the async send reaches the loop from other
// threads, and never once the loop has been closed.
#ifndef SRC_BASE_CORE_THREADING_MESSAGE_LOOPER_DEFAULT_H_
#define SRC_BASE_CORE_THREADING_MESSAGE_LOOPER_DEFAULT_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/core/threading/message_looper_impl.h"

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

 private:
  uv_loop_t loop;
  uv_timer_t timer;
  uv_async_t async;
  // Whether this looper's thread is the calling thread.
  bool OnOwnThread();
  // Sends to the async handle unless the loop has been closed. Any thread.
  void SendAsync();
  // Ends the pass of an async wake-up: sends again when a wake-up from another thread was
  // merged into the pass, else goes idle. The looper's thread only.
  void EndAsyncPass();

  // Guards closed against async sends from other threads racing with the close.
  std::mutex close_mutex;
  bool closed = false;
  // Where the wake-ups from other threads stand (kAsyncIdle, kAsyncPending or kAsyncOwed, in
  // the .cc file). A wake-up that finds one pending, or a pass of one under way, is merged
  // into it without touching close_mutex or the library; one merged into a pass is owed, and
  // the looper's thread sends it itself as the pass ends. So a busy looper's posters make no
  // system call, and an idle looper is still woken by the first post.
  std::atomic<int> async_state = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_MESSAGE_LOOPER_DEFAULT_H_
