// The window looper: the message looper of a thread that the module does not own, the host's
// thread that calls Init (looper 1). That thread already dispatches window messages, so the
// looper never waits itself: it keeps a message-only window on that thread and wakes itself
// with the window's timer 1 or a posted wake-up message. Its messages run inside the host's
// dispatch, one per wake-up, so the host's own messages are served between any two of them.
//
// Construct it through std::make_shared on the thread that will dispatch its messages, which
// owns its window, and make it that thread's current looper. Posting, and so WakeUp, works
// from any thread; WndProc, OnTimer and every message run on the window's thread.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_WIN_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_WIN_H_

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/core/threading/loopers/message_looper_impl.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/window_messages.h"

namespace base::threading {

class MessageLooperWin : public MessageLooperImpl {
 public:
  // "Run the next due message now", both parameters 0.
  static constexpr uint32_t kWakeUpMessage = platform::kUserMessage + 1;
  // "Run the next due message when its due time comes."
  static constexpr uintptr_t kTimerId = 1;

  // Registers the window class named by the looper's name, under the instance of the module
  // that holds this code, and creates the looper's message-only window on the calling thread.
  // Never an isolate looper. Without a window the handle stays null and every wake-up logs
  // its failure; a class of that name already registered there under another procedure is
  // logged at level 1 and gives no window.
  explicit MessageLooperWin(const char* name);
  // Kills the timer and destroys the window; the class stays registered.
  ~MessageLooperWin() override;

  MessageLooperWin(const MessageLooperWin&) = delete;
  MessageLooperWin& operator=(const MessageLooperWin&) = delete;

  // The window, as an untyped handle; null when it could not be created. Any thread.
  void* GetPlatformHandle() override;
  // Runs at most one due message, arranging the wake-up for the next one before it runs.
  // The looper's thread only.
  void RunDueMessages() override;

  // The window procedure: a wake-up message runs the calling thread's current looper; every
  // other message goes to the default procedure. The window's thread only.
  static intptr_t WndProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam);
  // The procedure of timer 1: fires once, then runs the calling thread's current looper.
  static void OnTimer(platform::WindowHandle window, uint32_t message, uintptr_t timer_id,
                      uint32_t time);

 protected:
  // A due time still ahead sets timer 1 to it, unless the timer is set for an earlier one
  // already; one already come posts the wake-up message, unless one is pending. Failures are
  // logged; any thread, and never blocks for longer than another wake-up takes.
  void WakeUp(int64_t due) override;

 private:
  // Timer 1 has fired: it is killed and set for nothing. The window's thread.
  void OnTimerFired();

  platform::WindowHandle hwnd = platform::kNullWindow;
  // 1 while a wake-up message is on its way to the window.
  std::atomic<int32_t> posted = 0;
  // Posters decide on their wake-ups under the queue lock but arm the timer after it, in any
  // order; the timer keeps the earliest due time it was asked for until it fires.
  Mutex timer_mutex;
  std::optional<int64_t> timer_due GUARDED_BY(timer_mutex);
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_MESSAGE_LOOPER_WIN_H_
