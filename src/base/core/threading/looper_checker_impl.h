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
// The operations that post tasks or write log records are defined in watchdog_impl.cc, the
// source file under which the watchdog's tasks and records are named.
#ifndef SRC_BASE_CORE_THREADING_LOOPER_CHECKER_IMPL_H_
#define SRC_BASE_CORE_THREADING_LOOPER_CHECKER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/threading/check_config.h"
#include "base/core/threading/looper_check_observer.h"
#include "base/core/threading/watchdog_impl.h"

namespace base::threading {

class Looper;

class LooperCheckerImpl : public WatchdogImpl::LooperChecker {
 public:
  // Looks the looper of looper_id up in the engine (the empty looper when there is none) and
  // hands it watchdog, so that it raises before/after events from then on. The checker keeps
  // no reference to the watchdog. Posts nothing.
  static std::shared_ptr<LooperCheckerImpl> Create(int32_t looper_id,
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
  void OnMessageBeforeRun(uint64_t message_id, std::string name) override;
  // A message with no record of the same id and name is logged as a fault and ignored.
  void OnMessageAfterRun(uint64_t message_id, std::string name) override;
  void OnMonitorLooperAck(uint64_t start_ms) override;

  // A snapshot of the thresholds in force. Any thread.
  CheckConfig GetCheckConfig() const;

 protected:
  struct RunningMessage {
    std::string name;
    int64_t start_ns;
  };

  LooperCheckerImpl(int32_t looper_id, std::shared_ptr<Watchdog> watchdog,
                    std::shared_ptr<Looper> monitor_looper);

  // Steady-clock readings; the cycle works in milliseconds, message run times in nanoseconds.
  static int64_t SteadyNowNs();
  static uint64_t SteadyNowMs();
  // Whole milliseconds from start_ns to now, 0 when the clock has not advanced.
  static uint64_t ElapsedMs(int64_t start_ns);
  // a + b, held at the largest value instead of wrapping, so that huge thresholds stay huge.
  static uint64_t AddMs(uint64_t a, uint64_t b);

  // A copy of the observer list, taken under observers_mutex.
  std::vector<std::weak_ptr<LooperCheckObserver>> CopyObservers();

  // Set by the factory of the concrete class.
  std::weak_ptr<WatchdogImpl::LooperChecker> weak_self;
  std::vector<std::weak_ptr<LooperCheckObserver>> observers;  // under observers_mutex
  const int32_t looper_id;
  // Steady-clock milliseconds at which the pending cycle began; 0 when none is pending.
  std::atomic<uint64_t> check_start_ms{0};
  // Serialised by the watchdog's registry mutex, under which every message event comes.
  std::map<uint64_t, RunningMessage> running_messages;
  std::atomic<uint64_t> timeout_task_id{0};
  std::atomic<uint64_t> ping_task_id{0};
  std::atomic<uint64_t> start_task_id{0};
  std::unique_ptr<CheckConfig> config;  // under config_mutex; never null
  mutable std::mutex config_mutex;
  std::recursive_mutex observers_mutex;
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

#endif  // SRC_BASE_CORE_THREADING_LOOPER_CHECKER_IMPL_H_
