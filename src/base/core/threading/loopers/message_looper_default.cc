#include "base/core/threading/loopers/message_looper_default.h"

#include <cstring>
#include <memory>

#include "base/core/threading/loopers/looper_thread.h"
#include "base/log/statement/log_statement.h"
#include "util/time.h"

namespace base::threading {
namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
// The timeout for a due time that has already come: the looper's own thread never spins.
constexpr uint64_t kOverdueTimeoutMs = 10;
// Walk-and-close retries when the loop still has open handles.
constexpr int kCloseRetries = 6;

void CloseHandleUnlessClosing(uv_handle_t* handle, void* /*arg*/) {
  if (handle->type != UV_UNKNOWN_HANDLE && !uv_is_closing(handle)) uv_close(handle, nullptr);
}

void RunCurrentLooper() {
  if (std::shared_ptr<Looper> looper = Looper::Current()) looper->RunDueMessages();
}

}  // namespace

MessageLooperDefault::MessageLooperDefault(const char* name, bool isolate)
    : MessageLooperImpl(name, isolate) {
  std::memset(&loop, 0, sizeof(loop));
  std::memset(&timer, 0, sizeof(timer));
  std::memset(&async, 0, sizeof(async));
  if (int status = uv_loop_init(&loop); status != 0) {
    // A loop that could not be made is never run and never woken.
    BASE_LOG(log::kFault) << "uv_loop_init failed:" << status;
    closed = true;
    return;
  }
  uv_timer_init(&loop, &timer);
  uv_async_init(&loop, &async, &MessageLooperDefault::OnUvWake);
  async.data = this;
}

MessageLooperDefault::~MessageLooperDefault() {
  // A looper that was never run still holds its loop's descriptors and memory.
  if (!closed) ClosePlatformLoop();
}

void* MessageLooperDefault::GetPlatformHandle() { return &loop; }

void MessageLooperDefault::OnUvWake(uv_timer_t* /*handle*/) { RunCurrentLooper(); }

void MessageLooperDefault::OnUvWake(uv_async_t* handle) {
  // Cleared before the pass, so that a message posted from now on sends again and is served by
  // the next turn of the loop if this pass misses it.
  static_cast<MessageLooperDefault*>(handle->data)->async_pending.store(false);
  RunCurrentLooper();
}

void MessageLooperDefault::RunPlatformLoop() {
  if (closed) return;
  uv_run(&loop, UV_RUN_DEFAULT);
}

void MessageLooperDefault::StopPlatformLoop() {
  if (closed) return;
  uv_stop(&loop);
}

int32_t MessageLooperDefault::ClosePlatformLoop() {
  {
    // From here on no other thread sends to the async handle.
    MutexLock lock(close_mutex);
    if (closed) return 0;
    closed = true;
  }
  int status = uv_loop_close(&loop);
  for (int retry = 0; status == UV_EBUSY && retry < kCloseRetries; ++retry) {
    uv_walk(&loop, CloseHandleUnlessClosing, nullptr);
    uv_run(&loop, UV_RUN_NOWAIT);
    status = uv_loop_close(&loop);
  }
  return status;
}

int64_t MessageLooperDefault::OverdueWakeUpWait() const {
  return static_cast<int64_t>(kOverdueTimeoutMs) * kNanosecondsPerMillisecond;
}

bool MessageLooperDefault::OnOwnThread() {
  // LooperThread::IsCurrent without a shared reference to this looper: posters on every thread
  // would otherwise all write this looper's reference count on every wake-up.
  LooperThread* looper_thread = LooperThread::Current();
  return looper_thread != nullptr && looper_thread->GetLooper().get() == this;
}

void MessageLooperDefault::WakeUp(int64_t due) {
  if (OnOwnThread()) {
    // Only this thread writes closed, so it reads it without the lock.
    if (closed) return;
    int64_t now = util::MonotonicNowNs();
    uint64_t timeout_ms = due <= now
                              ? kOverdueTimeoutMs
                              : static_cast<uint64_t>((due - now) / kNanosecondsPerMillisecond);
    // The loop counts timers from its own time, which it reads at the start of each turn;
    // after a long pass that time lies far back, and the timer would come that much early.
    uv_update_time(&loop);
    uv_timer_start(&timer, &MessageLooperDefault::OnUvWake, timeout_ms, 0);
    return;
  }
  if (async_pending.load() || async_pending.exchange(true)) return;
  MutexLock lock(close_mutex);
  if (!closed) uv_async_send(&async);
}

}  // namespace base::threading
