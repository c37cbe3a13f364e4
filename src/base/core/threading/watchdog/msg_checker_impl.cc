/*
 * Reports the start and end of each message and catches one still running past its threshold. A
 * before event records the message, posts the before report and queues an overdue-detect task on
 * the monitor looper; the matching after event takes the record away, clears current_token and
 * posts the after report. The detect task reports only if the token and the stop count it was
 * queued with are both still current.
 */
#include "base/core/threading/watchdog/msg_checker_impl.h"

#include <chrono>
#include <utility>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/watchdog/watchdog_impl_sites.h"
#include "util/time.h"

namespace base::threading {
namespace {

// Wall-clock milliseconds since the Unix epoch, truncated.
uint64_t WallNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::shared_ptr<MsgCheckerImpl> MsgCheckerImpl::Create(int32_t looper_id,
                                                       std::shared_ptr<Looper> watched_looper,
                                                       std::shared_ptr<Watchdog> watchdog,
                                                       std::shared_ptr<Looper> monitor_looper) {
  std::shared_ptr<MsgCheckerImpl> checker(new MsgCheckerImpl(
      looper_id, std::move(watched_looper), std::move(watchdog), std::move(monitor_looper)));
  checker->weak_self = checker;
  return checker;
}

MsgCheckerImpl::MsgCheckerImpl(int32_t looper_id, std::shared_ptr<Looper> looper,
                               std::shared_ptr<Watchdog> watchdog,
                               std::shared_ptr<Looper> monitor_looper)
    : LooperCheckerImpl(looper_id, std::move(looper), std::move(watchdog),
                        std::move(monitor_looper)) {}

// Cancels nothing: a queued overdue-detect task holds the checker weakly and finds it gone.
MsgCheckerImpl::~MsgCheckerImpl() = default;

void MsgCheckerImpl::StopLooperCheck() {
  {
    MutexLock lock(overdue_detect_mutex);
    // Raised under the lock, this waits out a detect task that is between its test and its report.
    // A task queued at count 2 then finds 3 and returns, even if the removal below comes too late
    // for it.
    stop_count.fetch_add(1);
  }
  if (uint64_t id = timeout_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
}

void MsgCheckerImpl::OnMessageBeforeRun(uint64_t message_id, std::string_view name) {
  int64_t start_ns = util::MonotonicNowNs();
  uint64_t token = WallNowMs();
  // Stored before the detect task is queued, since that task compares its own token with this one.
  // The run time uses the monotonic clock instead, which setting the wall clock does not disturb.
  current_token.store(token);
  BeginMessage(message_id, name, start_ns);
  const std::string text(name);
  NotifyMessageBeforeRun(looper_id, text, token);
  // The previous message's overdue-detect task is no longer of use.
  if (uint64_t id = timeout_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  PostOverdueDetect(looper_id, text, token);
}

void MsgCheckerImpl::OnMessageAfterRun(uint64_t message_id, std::string_view name) {
  int64_t start_ns = 0;
  if (!EndMessage(message_id, name, &start_ns)) return;
  // Clearing the token disarms the queued detect task without removing it: with a threshold of
  // 200, a message that ends after 150 ms leaves 0 here, and the task finds a mismatch at 200. A
  // matched message is reported however short its run.
  uint64_t token = current_token.exchange(0);
  uint64_t run_ms = ElapsedMs(start_ns);
  NotifyMessageAfterRun(looper_id, std::string(name), token, run_ms);
}

// ---------------------------------------------------------------------------------------------
// The overdue-detect task and the message reports.

void MsgCheckerImpl::PostOverdueDetect(int32_t message_looper_id, const std::string& name,
                                       uint64_t token) {
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  // The task owns a copy of name, as the caller's string may be gone when it runs. The threshold
  // is read at posting, so a new configuration takes effect with the next message.
  timeout_task_id.store(monitor_looper->PostDelayedTask(
      [weak, message_looper_id, name, token, stops = stop_count.load()] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          static_cast<MsgCheckerImpl*>(self.get())
              ->OnOverdueDetect(message_looper_id, name, token, stops);
        }
      },
      GetCheckConfig().message_overdue_ms, Location(watchdog_impl_sites::kOverdueDetectTask)));
}

void MsgCheckerImpl::OnOverdueDetect(int32_t message_looper_id, const std::string& name,
                                     uint64_t token, uint64_t stops) {
  MutexLock lock(overdue_detect_mutex);
  // Stopped since: the checks were switched off. A different token: the message has ended, or
  // a later one runs.
  if (stops != stop_count.load() || token != current_token.load()) return;
  // Posted with the mutex held, which is what lets StopLooperCheck wait for it. The observers are
  // called later, from the posted task and outside this lock.
  NotifyMessageOverdueDetect(message_looper_id, name, token);
}

void MsgCheckerImpl::NotifyMessageBeforeRun(int32_t message_looper_id, const std::string& name,
                                            uint64_t token) {
  PostReport(watchdog_impl_sites::kMessageBeforeRunReport,
             [message_looper_id, name, token](LooperCheckObserver& observer) {
               observer.OnMessageBeforeRun(message_looper_id, name, token);
             });
}

void MsgCheckerImpl::NotifyMessageAfterRun(int32_t message_looper_id, const std::string& name,
                                           uint64_t token, uint64_t run_ms) {
  // Only values are captured, so the report can still be delivered after the checker is gone.
  PostReport(watchdog_impl_sites::kMessageAfterRunReport,
             [message_looper_id, name, token, run_ms](LooperCheckObserver& observer) {
               observer.OnMessageAfterRun(message_looper_id, name, token, run_ms);
             });
}

void MsgCheckerImpl::NotifyMessageOverdueDetect(int32_t message_looper_id, const std::string& name,
                                                uint64_t token) {
  PostReport(watchdog_impl_sites::kMessageOverdueDetectReport,
             [message_looper_id, name, token](LooperCheckObserver& observer) {
               observer.OnMessageOverdueDetect(message_looper_id, name, token);
             });
}

}  // namespace base::threading
