#include "base/core/threading/watchdog_impl.h"

#include <utility>
#include <vector>

#include "base/core/threading/check_config.h"
#include "base/core/threading/engine.h"
#include "base/core/threading/location.h"
#include "base/core/threading/looper.h"
#include "base/core/threading/looper_check_observer.h"
#include "base/core/threading/looper_checker_impl.h"
#include "base/core/threading/msg_checker_impl.h"
#include "base/log/log_statement.h"

namespace base::threading {
namespace {

// Lines under which the watchdog's tasks are posted and its fault is recorded; reports and
// message names carry them, so they stay fixed whatever this file's layout.
constexpr int32_t kDelayedStartTaskLine = 160;
constexpr int32_t kStartTaskLine = 162;
constexpr int32_t kPingTaskLine = 172;
constexpr int32_t kTimeoutTaskLine = 183;
constexpr int32_t kUnmatchedAfterRunLine = 217;
constexpr int32_t kSevereFollowUpTaskLine = 251;
constexpr int32_t kMessageOverdueReportLine = 278;
constexpr int32_t kLooperOverdueReportLine = 298;
constexpr int32_t kLooperOverdueDetectReportLine = 318;
constexpr int32_t kLooperSevereOverdueDetectReportLine = 338;
constexpr int32_t kMessageBeforeRunReportLine = 392;
constexpr int32_t kMessageAfterRunReportLine = 410;
constexpr int32_t kMessageOverdueDetectReportLine = 428;
constexpr int32_t kOverdueDetectTaskLine = 459;

using ObserverList = std::vector<std::weak_ptr<LooperCheckObserver>>;

// Posts one task to the monitor looper that calls `call` on every observer of the list that
// still exists, in the order of adding. Nothing is posted for an empty list, and a post that
// the monitor looper refuses drops the report. Observers are never called from here, also on
// the monitor looper's own thread.
template <typename Call>
void PostReport(Looper& monitor_looper, ObserverList observers, int32_t line, Call call) {
  if (observers.empty()) return;
  monitor_looper.PostDelayedTask(
      [observers = std::move(observers), call = std::move(call)] {
        for (const std::weak_ptr<LooperCheckObserver>& weak : observers) {
          if (std::shared_ptr<LooperCheckObserver> observer = weak.lock()) call(*observer);
        }
      },
      0, Location(__FILE__, line));
}

uint64_t SubMs(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// WatchdogImpl

std::shared_ptr<WatchdogImpl> WatchdogImpl::Create(std::shared_ptr<Looper> monitor_looper) {
  std::shared_ptr<WatchdogImpl> watchdog(new WatchdogImpl(std::move(monitor_looper)));
  watchdog->weak_self = watchdog;
  return watchdog;
}

WatchdogImpl::WatchdogImpl(std::shared_ptr<Looper> monitor_looper)
    : monitor_looper(std::move(monitor_looper)) {}

// Stops nothing and cancels nothing: queued tasks hold their checkers and observers weakly,
// and loopers hold the watchdog weakly.
WatchdogImpl::~WatchdogImpl() = default;

std::shared_ptr<WatchdogImpl::LooperChecker> WatchdogImpl::GetOrCreateLooperChecker(
    int32_t looper_id) {
  auto it = looper_checkers.find(looper_id);
  if (it != looper_checkers.end()) return it->second;
  std::shared_ptr<LooperChecker> checker =
      LooperCheckerImpl::Create(looper_id, weak_self.lock(), monitor_looper);
  looper_checkers.emplace(looper_id, checker);
  return checker;
}

std::shared_ptr<WatchdogImpl::LooperChecker> WatchdogImpl::GetOrCreateMessageChecker(
    int32_t looper_id) {
  auto it = message_checkers.find(looper_id);
  if (it != message_checkers.end()) return it->second;
  std::shared_ptr<LooperChecker> checker =
      MsgCheckerImpl::Create(looper_id, weak_self.lock(), monitor_looper);
  message_checkers.emplace(looper_id, checker);
  return checker;
}

void WatchdogImpl::AddLooperObserver(int32_t looper_id,
                                     std::shared_ptr<LooperCheckObserver> observer) {
  std::lock_guard lock(looper_checkers_mutex);
  std::shared_ptr<LooperChecker> checker = GetOrCreateLooperChecker(looper_id);
  checker->AddObserver(std::move(observer));
  if (looper_check_enabled) checker->StartLooperCheck(false);
}

void WatchdogImpl::RemoveLooperObserver(int32_t looper_id,
                                        std::shared_ptr<LooperCheckObserver> observer) {
  std::lock_guard lock(looper_checkers_mutex);
  auto it = looper_checkers.find(looper_id);
  if (it == looper_checkers.end()) return;
  it->second->RemoveObserver(std::move(observer));
  if (!it->second->HasObservers()) it->second->StopLooperCheck();
}

void WatchdogImpl::SetCheckConfig(int32_t looper_id, std::unique_ptr<CheckConfig> config) {
  if (!config) {
    BASE_LOG(1) << "SetCheckConfig without a configuration, looper id " << looper_id;
    return;
  }
  auto copy = std::make_unique<CheckConfig>(*config);
  {
    std::lock_guard lock(looper_checkers_mutex);
    GetOrCreateLooperChecker(looper_id)->SetCheckConfig(std::move(config));
  }
  if (looper_id != 1) return;
  std::lock_guard lock(message_checkers_mutex);
  GetOrCreateMessageChecker(looper_id)->SetCheckConfig(std::move(copy));
}

void WatchdogImpl::EnableLooperCheck(bool enable) {
  std::lock_guard lock(looper_checkers_mutex);
  if (enable == looper_check_enabled) return;
  looper_check_enabled = enable;
  for (auto& [looper_id, checker] : looper_checkers) {
    if (enable) {
      checker->StartLooperCheck(true);
    } else {
      checker->StopLooperCheck();
    }
  }
}

void WatchdogImpl::EnableMessageCheck(bool enable) {
  std::lock_guard lock(message_checkers_mutex);
  if (enable == message_check_enabled) return;
  message_check_enabled = enable;
  if (enable) return;
  for (auto& [looper_id, checker] : message_checkers) checker->StopLooperCheck();
}

void WatchdogImpl::AddMessageObserver(int32_t looper_id,
                                      std::shared_ptr<LooperCheckObserver> observer) {
  if (looper_id != 1) return;
  std::lock_guard lock(message_checkers_mutex);
  GetOrCreateMessageChecker(looper_id)->AddObserver(std::move(observer));
}

void WatchdogImpl::RemoveMessageObserver(int32_t looper_id,
                                         std::shared_ptr<LooperCheckObserver> observer) {
  std::lock_guard lock(message_checkers_mutex);
  auto it = message_checkers.find(looper_id);
  if (it == message_checkers.end()) return;
  it->second->RemoveObserver(std::move(observer));
  if (!it->second->HasObservers()) it->second->StopLooperCheck();
}

void WatchdogImpl::OnMessageBeforeRun(uint64_t message_id, const char* name) {
  int32_t looper_id = IdFromLooper(Looper::Current());
  if (name == nullptr) name = "";
  {
    std::lock_guard lock(looper_checkers_mutex);
    auto it = looper_checkers.find(looper_id);
    if (it != looper_checkers.end()) it->second->OnMessageBeforeRun(message_id, name);
  }
  std::lock_guard lock(message_checkers_mutex);
  if (!message_check_enabled) return;
  auto it = message_checkers.find(looper_id);
  if (it != message_checkers.end()) it->second->OnMessageBeforeRun(message_id, name);
}

void WatchdogImpl::OnMessageAfterRun(uint64_t message_id, const char* name) {
  int32_t looper_id = IdFromLooper(Looper::Current());
  if (name == nullptr) name = "";
  {
    std::lock_guard lock(looper_checkers_mutex);
    auto it = looper_checkers.find(looper_id);
    if (it != looper_checkers.end()) it->second->OnMessageAfterRun(message_id, name);
  }
  std::lock_guard lock(message_checkers_mutex);
  if (!message_check_enabled) return;
  auto it = message_checkers.find(looper_id);
  if (it != message_checkers.end()) it->second->OnMessageAfterRun(message_id, name);
}

// ---------------------------------------------------------------------------------------------
// LooperCheckerImpl: the check cycle, the after event and the looper reports.

void LooperCheckerImpl::StartLooperCheck(bool delayed) {
  if (uint64_t id = start_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  auto start = [weak] {
    if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
      static_cast<LooperCheckerImpl*>(self.get())->DoStartLooperCheck();
    }
  };
  uint64_t id = 0;
  if (delayed) {
    uint64_t interval = GetCheckConfig().check_interval_ms;
    id = monitor_looper->PostDelayedTask(std::move(start),
                                         AddMs(AddMs(interval, interval), interval),
                                         Location(__FILE__, kDelayedStartTaskLine));
  } else {
    // On the monitor looper's own thread the cycle begins inside this call and the id is 0.
    id = monitor_looper->PostOrRunTask(std::move(start), Location(__FILE__, kStartTaskLine));
  }
  start_task_id.store(id);
}

void LooperCheckerImpl::DoStartLooperCheck() {
  if (check_start_ms.load() != 0) return;
  const CheckConfig thresholds = GetCheckConfig();
  const uint64_t start_ms = SteadyNowMs();
  check_start_ms.store(start_ms);
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  ping_task_id.store(watched_looper->PostDelayedTask(
      [weak] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          static_cast<LooperCheckerImpl*>(self.get())->OnPing();
        }
      },
      thresholds.check_interval_ms, Location(__FILE__, kPingTaskLine)));
  // The previous cycle's timeout or severe follow-up, if still queued.
  if (uint64_t id = timeout_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  timeout_task_id.store(monitor_looper->PostDelayedTask(
      [weak, start_ms] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          self->OnMonitorLooperAck(start_ms);
        }
      },
      AddMs(thresholds.check_interval_ms, thresholds.looper_overdue_ms),
      Location(__FILE__, kTimeoutTaskLine)));
}

void LooperCheckerImpl::OnPing() {
  const uint64_t start_ms = check_start_ms.exchange(0);
  // 0: the checks were stopped; no new cycle is started.
  if (start_ms == 0) return;
  const uint64_t elapsed = SubMs(SteadyNowMs(), start_ms);
  const CheckConfig thresholds = GetCheckConfig();
  if (elapsed > AddMs(thresholds.check_interval_ms, thresholds.looper_overdue_ms)) {
    NotifyLooperOverdue(elapsed - thresholds.check_interval_ms);
  }
  StartLooperCheck(false);
}

void LooperCheckerImpl::OnMonitorLooperAck(uint64_t start_ms) {
  // The ping of that cycle has run, the checks were stopped, or another cycle has begun.
  if (start_ms != check_start_ms.load()) return;
  const uint64_t waited = SubMs(SteadyNowMs(), start_ms);
  const CheckConfig thresholds = GetCheckConfig();
  // The thresholds may have grown since the timeout was queued, hence no plain subtraction.
  NotifyLooperOverdueDetect(SubMs(waited, thresholds.check_interval_ms));
  const uint64_t severe_after = AddMs(thresholds.check_interval_ms, thresholds.severe_overdue_ms);
  if (waited > severe_after) {
    NotifyLooperSevereOverdueDetect(waited - thresholds.check_interval_ms);
    return;
  }
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  timeout_task_id.store(monitor_looper->PostDelayedTask(
      [weak, start_ms] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          static_cast<LooperCheckerImpl*>(self.get())->OnSevereFollowUp(start_ms);
        }
      },
      severe_after - waited, Location(__FILE__, kSevereFollowUpTaskLine)));
}

void LooperCheckerImpl::OnSevereFollowUp(uint64_t start_ms) {
  if (start_ms != check_start_ms.load()) return;
  NotifyLooperSevereOverdueDetect(
      SubMs(SubMs(SteadyNowMs(), start_ms), GetCheckConfig().check_interval_ms));
}

void LooperCheckerImpl::OnMessageAfterRun(uint64_t message_id, std::string name) {
  auto it = running_messages.find(message_id);
  if (it == running_messages.end() || it->second.name != name) {
    BASE_LOG_AT(1, kUnmatchedAfterRunLine) << "Should not enter here, please check!";
    return;
  }
  const uint64_t run_ms = ElapsedMs(it->second.start_ns);
  running_messages.erase(it);
  if (run_ms > GetCheckConfig().message_overdue_ms) NotifyMessageOverdue(name, run_ms);
}

void LooperCheckerImpl::NotifyMessageOverdue(const std::string& name, uint64_t run_ms) {
  PostReport(*monitor_looper, CopyObservers(), kMessageOverdueReportLine,
             [looper_id = looper_id, name, run_ms](LooperCheckObserver& observer) {
               observer.OnMessageOverdue(looper_id, name, run_ms);
             });
}

void LooperCheckerImpl::NotifyLooperOverdue(uint64_t overdue_ms) {
  PostReport(*monitor_looper, CopyObservers(), kLooperOverdueReportLine,
             [looper_id = looper_id, start_task_id = start_task_id.load(),
              overdue_ms](LooperCheckObserver& observer) {
               observer.OnLooperOverdue(looper_id, start_task_id, overdue_ms);
             });
}

void LooperCheckerImpl::NotifyLooperOverdueDetect(uint64_t overdue_ms) {
  PostReport(*monitor_looper, CopyObservers(), kLooperOverdueDetectReportLine,
             [looper_id = looper_id, start_task_id = start_task_id.load(),
              overdue_ms](LooperCheckObserver& observer) {
               observer.OnLooperOverdueDetect(looper_id, start_task_id, overdue_ms);
             });
}

void LooperCheckerImpl::NotifyLooperSevereOverdueDetect(uint64_t overdue_ms) {
  PostReport(*monitor_looper, CopyObservers(), kLooperSevereOverdueDetectReportLine,
             [looper_id = looper_id, start_task_id = start_task_id.load(),
              overdue_ms](LooperCheckObserver& observer) {
               observer.OnLooperSevereOverdueDetect(looper_id, start_task_id, overdue_ms);
             });
}

// ---------------------------------------------------------------------------------------------
// MsgCheckerImpl: the overdue-detect task and the message reports.

void MsgCheckerImpl::PostOverdueDetect(int32_t message_looper_id, const std::string& name,
                                       uint64_t token) {
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  timeout_task_id.store(monitor_looper->PostDelayedTask(
      [weak, message_looper_id, name, token] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          static_cast<MsgCheckerImpl*>(self.get())->OnOverdueDetect(message_looper_id, name, token);
        }
      },
      GetCheckConfig().message_overdue_ms, Location(__FILE__, kOverdueDetectTaskLine)));
}

void MsgCheckerImpl::OnOverdueDetect(int32_t message_looper_id, const std::string& name,
                                     uint64_t token) {
  // A different token: the message has ended, or a later one runs.
  if (token == current_token.load()) NotifyMessageOverdueDetect(message_looper_id, name, token);
}

void MsgCheckerImpl::NotifyMessageBeforeRun(int32_t message_looper_id, const std::string& name,
                                            uint64_t token) {
  PostReport(*monitor_looper, CopyObservers(), kMessageBeforeRunReportLine,
             [message_looper_id, name, token](LooperCheckObserver& observer) {
               observer.OnMessageBeforeRun(message_looper_id, name, token);
             });
}

void MsgCheckerImpl::NotifyMessageAfterRun(int32_t message_looper_id, const std::string& name,
                                           uint64_t token, uint64_t run_ms) {
  PostReport(*monitor_looper, CopyObservers(), kMessageAfterRunReportLine,
             [message_looper_id, name, token, run_ms](LooperCheckObserver& observer) {
               observer.OnMessageAfterRun(message_looper_id, name, token, run_ms);
             });
}

void MsgCheckerImpl::NotifyMessageOverdueDetect(int32_t message_looper_id, const std::string& name,
                                                uint64_t token) {
  PostReport(*monitor_looper, CopyObservers(), kMessageOverdueDetectReportLine,
             [message_looper_id, name, token](LooperCheckObserver& observer) {
               observer.OnMessageOverdueDetect(message_looper_id, name, token);
             });
}

}  // namespace base::threading
