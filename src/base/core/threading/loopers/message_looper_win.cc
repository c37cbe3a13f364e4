#include "base/core/threading/loopers/message_looper_win.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/message_looper_win_sites.h"
#include "base/core/threading/primitives/module_lifetime.h"
#include "base/log/statement/log_statement.h"
#include "util/time.h"

namespace base::threading {

MessageLooperWin::MessageLooperWin(const char* name) : MessageLooperImpl(name, false) {
  // The class keeps this module's procedure for the rest of the process.
  KeepModuleLoaded();
  // The class belongs to the copy of the module that holds the procedure, as a library's own
  // classes do: another copy loaded elsewhere, or other code using the same name, registers
  // and finds a class of its own.
  const platform::InstanceHandle instance =
      platform::ModuleInstance(reinterpret_cast<const void*>(&MessageLooperWin::WndProc));
  platform::WindowClass window_class{};
  window_class.size = sizeof(platform::WindowClass);
  window_class.style = 0;
  window_class.procedure = &MessageLooperWin::WndProc;
  window_class.class_extra = 0;
  window_class.window_extra = 0;
  window_class.instance = instance;
  window_class.class_name = GetName();
  // A name registered before with this same procedure keeps its class, which serves as well.
  // Under another procedure a window of the name would not reach this looper: none is made.
  if (!platform::RegisterWindowClass(&window_class) && platform::LastWindowError() == EBUSY) {
    BASE_LOG(log::kFault) << "RegisterClass error:" << static_cast<uint32_t>(EBUSY);
    return;
  }
  hwnd = platform::CreateWindow(GetName(), platform::kMessageParent, instance);
}

MessageLooperWin::~MessageLooperWin() {
  if (hwnd != platform::kNullWindow) {
    platform::KillTimer(hwnd, kTimerId);
    platform::DestroyWindow(hwnd);
    hwnd = platform::kNullWindow;
  }
}

void* MessageLooperWin::GetPlatformHandle() {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(hwnd));
}

void MessageLooperWin::RunDueMessages() { RunOneDueMessage(true, util::MonotonicNowNs()); }

void MessageLooperWin::WakeUp(int64_t due) {
  const int64_t now = util::MonotonicNowNs();
  if (now < due) {
    // A wait beyond the timer's range saturates, so a far due time is not cut short; the
    // window layer keeps the timeout within its bounds.
    const int64_t wait_ms = (due - now) / 1'000'000;
    const auto timeout =
        static_cast<uint32_t>(std::min<int64_t>(wait_ms, std::numeric_limits<uint32_t>::max()));
    MutexLock lock(timer_mutex);
    // A timer set for an earlier message serves this one too: when it fires, the looper arms
    // the next wake-up from the queue.
    if (timer_due.has_value() && *timer_due <= due) return;
    if (!platform::SetTimer(hwnd, kTimerId, timeout, &MessageLooperWin::OnTimer)) {
      const uint32_t error = platform::LastWindowError();
      BASE_LOG_SITE(log::kFault, message_looper_win_sites::kSetTimerError)
          << "SetTimer error:" << error;
      WakeUpFailed();
      return;
    }
    timer_due = due;
    return;
  }
  if (posted.exchange(1) != 0) return;  // a wake-up message is already pending
  if (!platform::PostMessage(hwnd, kWakeUpMessage, 0, 0)) {
    const uint32_t error = platform::LastWindowError();
    BASE_LOG_SITE(log::kFault, message_looper_win_sites::kPostMessageError)
        << "PostMessage error:" << error;
    posted.store(0);  // so the next wake-up tries again
    WakeUpFailed();
  }
}

intptr_t MessageLooperWin::WndProc(platform::WindowHandle window, uint32_t message,
                                   uintptr_t wparam, intptr_t lparam) {
  if (message != kWakeUpMessage) {
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
  }
  std::shared_ptr<Looper> looper = Looper::Current();
  if (looper) {
    if (auto* window_looper = dynamic_cast<MessageLooperWin*>(looper.get())) {
      window_looper->posted.store(0);
    }
    looper->RunDueMessages();
  }
  return 0;
}

void MessageLooperWin::OnTimer(platform::WindowHandle window, uint32_t, uintptr_t timer_id,
                               uint32_t) {
  std::shared_ptr<Looper> looper = Looper::Current();
  auto* window_looper = dynamic_cast<MessageLooperWin*>(looper.get());
  if (window_looper != nullptr && window_looper->hwnd == window && timer_id == kTimerId) {
    window_looper->OnTimerFired();
  } else {
    platform::KillTimer(window, timer_id);  // every timer fires once
  }
  if (looper) looper->RunDueMessages();
}

void MessageLooperWin::OnTimerFired() {
  MutexLock lock(timer_mutex);
  platform::KillTimer(hwnd, kTimerId);  // every timer fires once
  timer_due.reset();
}

}  // namespace base::threading
