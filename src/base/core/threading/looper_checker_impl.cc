/*
 * Holds what one looper's checks share between threads: thresholds, observers, ids of queued tasks
 * and start times of running messages. Default thresholds pass through the same floors as later
 * ones. Thresholds and observers have a mutex each, while the task ids are atomics that a stop
 * swaps to 0.
 */
#include "base/core/threading/looper_checker_impl.h"

#include <chrono>
#include <limits>
#include <utility>

#include "base/core/threading/engine.h"
#include "base/core/threading/looper.h"

namespace base::threading {

std::shared_ptr<LooperCheckerImpl> LooperCheckerImpl::Create(
    int32_t looper_id, std::shared_ptr<Watchdog> watchdog, std::shared_ptr<Looper> monitor_looper) {
  std::shared_ptr<LooperCheckerImpl> checker(
      new LooperCheckerImpl(looper_id, std::move(watchdog), std::move(monitor_looper)));
  // Needs an owning shared_ptr, so it cannot be set in the constructor.
  checker->weak_self = checker;
  return checker;
}

LooperCheckerImpl::LooperCheckerImpl(int32_t looper_id, std::shared_ptr<Watchdog> watchdog,
                                     std::shared_ptr<Looper> monitor_looper)
    : looper_id(looper_id),
      config(std::make_unique<CheckConfig>()),
      monitor_looper(std::move(monitor_looper)) {
  watched_looper = LooperById(looper_id);
  watched_looper->SetWatchdog(std::move(watchdog));
  ApplyCheckConfigFloors(*config);
}

// Cancels nothing: queued tasks hold the checker weakly and find it gone.
LooperCheckerImpl::~LooperCheckerImpl() = default;

bool LooperCheckerImpl::HasObservers() {
  std::lock_guard lock(observers_mutex);
  return !observers.empty();
}

void LooperCheckerImpl::SetCheckConfig(std::unique_ptr<CheckConfig> new_config) {
  if (!new_config) return;
  ApplyCheckConfigFloors(*new_config);
  // Declared outside the locked scope, so the replaced thresholds are freed after the mutex is
  // released.
  std::unique_ptr<CheckConfig> old_config;
  {
    std::lock_guard lock(config_mutex);
    old_config = std::exchange(config, std::move(new_config));
  }
}

CheckConfig LooperCheckerImpl::GetCheckConfig() const {
  std::lock_guard lock(config_mutex);
  return *config;
}

void LooperCheckerImpl::AddObserver(std::shared_ptr<LooperCheckObserver> observer) {
  std::lock_guard lock(observers_mutex);
  observers.emplace_back(observer);
}

void LooperCheckerImpl::RemoveObserver(std::shared_ptr<LooperCheckObserver> observer) {
  std::lock_guard lock(observers_mutex);
  for (auto it = observers.begin(); it != observers.end(); ++it) {
    // An expired entry locks to null and so matches only an empty argument.
    if (it->lock() == observer) {
      observers.erase(it);
      return;
    }
  }
}

void LooperCheckerImpl::StopLooperCheck() {
  // Swapping in 0 claims the id, so of two overlapping stops only one removes a given message; 0
  // stands for no task.
  if (uint64_t id = start_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  if (uint64_t id = ping_task_id.exchange(0); id != 0) watched_looper->RemoveMessage(id);
  if (uint64_t id = timeout_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  check_start_ms.store(0);
}

void LooperCheckerImpl::OnMessageBeforeRun(uint64_t message_id, std::string name) {
  // Replaces any entry left under the same id, so the newest start counts.
  running_messages[message_id] = RunningMessage{std::move(name), SteadyNowNs()};
}

std::vector<std::weak_ptr<LooperCheckObserver>> LooperCheckerImpl::CopyObservers() {
  std::lock_guard lock(observers_mutex);
  return observers;
}

int64_t LooperCheckerImpl::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t LooperCheckerImpl::SteadyNowMs() { return static_cast<uint64_t>(SteadyNowNs()) / 1000000; }

uint64_t LooperCheckerImpl::ElapsedMs(int64_t start_ns) {
  int64_t now_ns = SteadyNowNs();
  // Rounds down, so 2,900,000 ns gives 2. Without the comparison a negative difference would
  // become huge when cast to unsigned.
  return now_ns > start_ns ? static_cast<uint64_t>(now_ns - start_ns) / 1000000 : 0;
}

uint64_t LooperCheckerImpl::AddMs(uint64_t a, uint64_t b) {
  // Compares before adding, since the sum could wrap: with b = 10 and a = max - 5, a exceeds max -
  // 10 and the result is max.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace base::threading
