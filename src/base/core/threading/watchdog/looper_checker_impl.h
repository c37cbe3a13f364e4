// LooperCheckerImpl: watches one looper of the engine for the watchdog. It runs the check
// cycle (a ping posted to the watched looper and a timeout posted to the monitor looper; a
// late ping is reported as overdue-detect, then severe-overdue-detect, then overdue once it
// runs) and measures the run time of each message the watched looper runs, reporting those
// that ran too long. Reports are never delivered here: each becomes one task on the monitor
// looper that calls the observers.
//
// Owned by the watchdog's looper registry, created through Create. Three threads reach it:
// the watchdog's callers (under the registry mutex), the monitor looper's thread (the start,
// timeout and follow-up tasks) and the watched looper's thread (the ping and the message
// events). Every task holds the checker weakly and does nothing once it is gone.
//
// The checkers' tasks and records are named under "watchdog_impl.cc" and the lines that
// watchdog_impl_sites.h keeps, whichever file posts or writes them.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_LOOPER_CHECKER_IMPL_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_LOOPER_CHECKER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/primitives/location.h"
#include "base/core/threading/watchdog/check_config.h"
#include "base/core/threading/watchdog/looper_check_observer.h"
#include "base/core/threading/watchdog/watchdog_impl.h"
#include "base/mutex.h"
#include "base/source_site.h"
#include "base/thread_annotations.h"

namespace base::threading {

class LooperCheckerImpl : public WatchdogImpl::LooperChecker {
 public:
  // Watches watched_looper, the looper of looper_id (the empty looper when the engine has
  // none, as for null), and hands it watchdog, so that it raises before/after events from
  // then on. The checker keeps no reference to the watchdog. Posts nothing.
  static std::shared_ptr<LooperCheckerImpl> Create(int32_t looper_id,
                                                   std::shared_ptr<Looper> watched_looper,
                                                   std::shared_ptr<Watchdog> watchdog,
                                                   std::shared_ptr<Looper> monitor_looper);

  ~LooperCheckerImpl() override;
  LooperCheckerImpl(const LooperCheckerImpl&) = delete;
  LooperCheckerImpl& operator=(const LooperCheckerImpl&) = delete;

  bool HasObservers() override;
  void SetCheckConfig(std::unique_ptr<CheckConfig> config) override;
  void AddObserver(std::shared_ptr<LooperCheckObserver> observer) override;
  void RemoveObserver(std::shared_ptr<LooperCheckObserver> observer) override;
  void StartLooperCheck(bool delayed) override;
  void StopLooperCheck() override;
  void OnMessageBeforeRun(uint64_t message_id, std::string_view name) override;
  // A message with no record of the same id and name is logged as a fault and ignored.
  void OnMessageAfterRun(uint64_t message_id, std::string_view name) override;
  void OnMonitorLooperAck(uint64_t start_ms) override;

  // A snapshot of the thresholds in force. Any thread.
  CheckConfig GetCheckConfig() const;

 protected:
  // A message of the watched looper that is running.
  struct RunningMessage {
    uint64_t id = 0;
    std::string name;
    int64_t start_ns = 0;
  };

  LooperCheckerImpl(int32_t looper_id, std::shared_ptr<Looper> looper,
                    std::shared_ptr<Watchdog> watchdog, std::shared_ptr<Looper> monitor_looper);

  // Whole milliseconds of the monotonic clock (util::MonotonicNowNs) from start_ns to now, 0
  // when the clock has not advanced. Message run times are measured in nanoseconds, the cycle
  // in milliseconds.
  static uint64_t ElapsedMs(int64_t start_ns);

  // Records message id as running since start_ns, under name; a record of the same id is
  // replaced.
  void BeginMessage(uint64_t message_id, std::string_view name, int64_t start_ns);
  // Takes the record of message id away and gives its start when its name is name; false, with
  // the records unchanged, when there is none.
  bool EndMessage(uint64_t message_id, std::string_view name, int64_t* start_ns);

  // A copy of the observer list, taken under observers_mutex.
  std::vector<std::weak_ptr<LooperCheckObserver>> CopyObservers();

  // Posts one task to the monitor looper, under site, that calls call on each observer held
  // now that still exists when the task runs, in the order of adding. Nothing is posted
  // without observers, and a post that the monitor looper refuses drops the report. Observers
  // are never called from here, also on the monitor looper's own thread.
  template <typename Call>
  void PostReport(const SourceSite& site, Call call) {
    std::vector<std::weak_ptr<LooperCheckObserver>> list = CopyObservers();
    if (list.empty()) return;
    monitor_looper->PostDelayedTask(
        [observers = std::move(list), call = std::move(call)] {
          for (const std::weak_ptr<LooperCheckObserver>& weak : observers) {
            if (std::shared_ptr<LooperCheckObserver> observer = weak.lock()) call(*observer);
          }
        },
        0, Location(site));
  }

  // Set by the factory of the concrete class.
  std::weak_ptr<WatchdogImpl::LooperChecker> weak_self;
  std::vector<std::weak_ptr<LooperCheckObserver>> observers GUARDED_BY(observers_mutex);
  const int32_t looper_id;
  // Monotonic milliseconds at which the pending cycle began; 0 when none is pending.
  std::atomic<uint64_t> check_start_ms{0};
  // The running messages: one at a time mostly, more when a message runs a pass itself or
  // loopers outside the engine share id 0. The first running_count entries are in use; the
  // rest keep their names' storage for the next messages.
  Mutex running_mutex;
  std::vector<RunningMessage> running_messages GUARDED_BY(running_mutex);
  size_t running_count GUARDED_BY(running_mutex) = 0;
  // The threshold of message_overdue_ms in force, read by every after event.
  std::atomic<uint64_t> message_overdue_ms{0};
  std::atomic<uint64_t> timeout_task_id{0};
  std::atomic<uint64_t> ping_task_id{0};
  std::atomic<uint64_t> start_task_id{0};
  std::unique_ptr<CheckConfig> config GUARDED_BY(config_mutex);  // never null
  mutable Mutex config_mutex;
  RecursiveMutex observers_mutex;
  // Given at creation; never null.
  std::shared_ptr<Looper> watched_looper;
  std::shared_ptr<Looper> monitor_looper;

 private:
  // Begins a cycle unless one is pending. Monitor looper's thread.
  void DoStartLooperCheck();
  // The ping's work, on the watched looper's thread.
  void OnPing();
  // The severe follow-up's work, on the monitor looper's thread.
  void OnSevereFollowUp(uint64_t start_ms);

  void NotifyMessageOverdue(const std::string& name, uint64_t run_ms);
  void NotifyLooperOverdue(uint64_t overdue_ms);
  void NotifyLooperOverdueDetect(uint64_t overdue_ms);
  void NotifyLooperSevereOverdueDetect(uint64_t overdue_ms);
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_LOOPER_CHECKER_IMPL_H_
