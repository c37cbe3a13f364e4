/*
 * Finds a late looper with two delayed tasks, a ping on the watched looper and a timeout on the
 * monitor looper. Both are judged against check_start_ms, which identifies the pending cycle
 * across the threads; 0 there means that no cycle is pending. A ping closes its cycle and requests
 * the next, so the checks keep themselves going until stopped. Message run times take a separate
 * path through the records under running_mutex. Both paths end in PostReport, which hands a copy
 * of the observer list to the monitor looper.
 */
#include "base/core/threading/watchdog/looper_checker_impl.h"

#include <limits>
#include <utility>

#include "base/core/threading/watchdog/watchdog_impl_sites.h"
#include "base/log/statement/log_statement.h"
#include "util/time.h"

namespace base::threading {
namespace {

// a - b, held at 0 instead of wrapping.
uint64_t SaturatingSubMs(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// a + b, held at the largest value instead of wrapping, so that huge thresholds stay huge.
uint64_t SaturatingAddMs(uint64_t a, uint64_t b) {
  // Compared before adding, so the sum itself cannot overflow: with a 100 below the largest value
  // and b 200, a exceeds the largest value minus 200 and the result is the largest value.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

// weak_self can be set only once a shared_ptr owns the object, hence here and not in the
// constructor. The cycle's tasks lock it first; were it left empty, they would do nothing.
std::shared_ptr<LooperCheckerImpl> LooperCheckerImpl::Create(
    int32_t looper_id, std::shared_ptr<Looper> watched_looper, std::shared_ptr<Watchdog> watchdog,
    std::shared_ptr<Looper> monitor_looper) {
  std::shared_ptr<LooperCheckerImpl> checker(new LooperCheckerImpl(
      looper_id, std::move(watched_looper), std::move(watchdog), std::move(monitor_looper)));
  checker->weak_self = checker;
  return checker;
}

LooperCheckerImpl::LooperCheckerImpl(int32_t looper_id, std::shared_ptr<Looper> looper,
                                     std::shared_ptr<Watchdog> watchdog,
                                     std::shared_ptr<Looper> monitor_looper)
    : looper_id(looper_id),
      config(std::make_unique<CheckConfig>()),
      watched_looper(looper != nullptr ? std::move(looper) : EmptyLooper),
      monitor_looper(std::move(monitor_looper)) {
  watched_looper->SetWatchdog(std::move(watchdog));
  ApplyCheckConfigFloors(*config);
  message_overdue_ms.store(config->message_overdue_ms);
}

// Cancels nothing: queued tasks hold the checker weakly and find it gone.
LooperCheckerImpl::~LooperCheckerImpl() = default;

bool LooperCheckerImpl::HasObservers() {
  RecursiveMutexLock lock(observers_mutex);
  return !observers.empty();
}

// Null leaves the thresholds as they are. Tasks already queued keep the delay they were posted
// with, but judge by the new thresholds when they run.
void LooperCheckerImpl::SetCheckConfig(std::unique_ptr<CheckConfig> new_config) {
  if (!new_config) return;
  ApplyCheckConfigFloors(*new_config);
  // Declared outside the locked block so that the replaced configuration is freed after
  // config_mutex is released.
  std::unique_ptr<CheckConfig> old_config;
  {
    MutexLock lock(config_mutex);
    // Stored under the same lock as the swap, so concurrent setters cannot leave this copy and
    // config with different thresholds.
    message_overdue_ms.store(new_config->message_overdue_ms);
    old_config = std::exchange(config, std::move(new_config));
  }
}

CheckConfig LooperCheckerImpl::GetCheckConfig() const {
  MutexLock lock(config_mutex);
  return *config;
}

void LooperCheckerImpl::AddObserver(std::shared_ptr<LooperCheckObserver> observer) {
  RecursiveMutexLock lock(observers_mutex);
  // Duplicates are kept: an observer added twice is called twice per report and needs two
  // removals.
  observers.emplace_back(observer);
}

void LooperCheckerImpl::RemoveObserver(std::shared_ptr<LooperCheckObserver> observer) {
  RecursiveMutexLock lock(observers_mutex);
  for (auto it = observers.begin(); it != observers.end(); ++it) {
    // An expired entry locks to null and so matches only an empty argument.
    if (it->lock() == observer) {
      observers.erase(it);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The check cycle.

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
    // A delayed start waits three intervals, 600 ms for an interval of 200; the saturating sums
    // keep a huge interval from wrapping to a short delay.
    uint64_t interval = GetCheckConfig().check_interval_ms;
    id = monitor_looper->PostDelayedTask(
        std::move(start), SaturatingAddMs(SaturatingAddMs(interval, interval), interval),
        Location(watchdog_impl_sites::kDelayedStartTask));
  } else {
    // On the monitor looper's own thread the cycle begins inside this call and the id is 0.
    id = monitor_looper->PostOrRunTask(std::move(start), Location(watchdog_impl_sites::kStartTask));
  }
  start_task_id.store(id);
}

void LooperCheckerImpl::DoStartLooperCheck() {
  if (check_start_ms.load() != 0) return;
  const CheckConfig thresholds = GetCheckConfig();
  const uint64_t start_ms = util::MonotonicNowMs();
  // Stored before the ping is posted: a ping that ran while this was still 0 would take the checks
  // for stopped and not request the next cycle.
  check_start_ms.store(start_ms);
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  ping_task_id.store(watched_looper->PostDelayedTask(
      [weak] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          static_cast<LooperCheckerImpl*>(self.get())->OnPing();
        }
      },
      thresholds.check_interval_ms, Location(watchdog_impl_sites::kPingTask)));
  // The previous cycle's timeout or severe follow-up, if still queued.
  if (uint64_t id = timeout_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  // With both thresholds at 200, a cycle begun at 1000 has its ping due at 1200 and its timeout at
  // 1400. The timeout carries start_ms to tell its own cycle from a later one.
  timeout_task_id.store(monitor_looper->PostDelayedTask(
      [weak, start_ms] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          self->OnMonitorLooperAck(start_ms);
        }
      },
      SaturatingAddMs(thresholds.check_interval_ms, thresholds.looper_overdue_ms),
      Location(watchdog_impl_sites::kTimeoutTask)));
}

void LooperCheckerImpl::OnPing() {
  // Reading and clearing the start in one step ends the cycle, so a timeout that checks it from
  // here on no longer matches.
  const uint64_t start_ms = check_start_ms.exchange(0);
  // 0: the checks were stopped; no new cycle is started.
  if (start_ms == 0) return;
  const uint64_t elapsed = SaturatingSubMs(util::MonotonicNowMs(), start_ms);
  const CheckConfig thresholds = GetCheckConfig();
  if (elapsed > SaturatingAddMs(thresholds.check_interval_ms, thresholds.looper_overdue_ms)) {
    // With both thresholds at 200, an elapsed time of 450 is over 400 and reports 250. Posted
    // before StartLooperCheck replaces start_task_id, so that the report bears the id of the cycle
    // that was late.
    NotifyLooperOverdue(elapsed - thresholds.check_interval_ms);
  }
  StartLooperCheck(false);
}

void LooperCheckerImpl::OnMonitorLooperAck(uint64_t start_ms) {
  // The ping of that cycle has run, the checks were stopped, or another cycle has begun.
  if (start_ms != check_start_ms.load()) return;
  const uint64_t waited = SaturatingSubMs(util::MonotonicNowMs(), start_ms);
  const CheckConfig thresholds = GetCheckConfig();
  // The thresholds may have grown since the timeout was queued, hence no plain subtraction.
  NotifyLooperOverdueDetect(SaturatingSubMs(waited, thresholds.check_interval_ms));
  // Counted from the cycle's start, like waited: an interval of 200 and a severe threshold of 5000
  // give 5200. A timeout that runs at 400 posts the follow-up 4800 ms ahead; one that runs only
  // after 5200 reports severe at once.
  const uint64_t severe_after =
      SaturatingAddMs(thresholds.check_interval_ms, thresholds.severe_overdue_ms);
  if (waited > severe_after) {
    NotifyLooperSevereOverdueDetect(waited - thresholds.check_interval_ms);
    return;
  }
  std::weak_ptr<WatchdogImpl::LooperChecker> weak = weak_self;
  // Takes over the slot of the timeout now running, so that a stop or the next cycle can remove
  // the follow-up.
  timeout_task_id.store(monitor_looper->PostDelayedTask(
      [weak, start_ms] {
        if (std::shared_ptr<WatchdogImpl::LooperChecker> self = weak.lock()) {
          static_cast<LooperCheckerImpl*>(self.get())->OnSevereFollowUp(start_ms);
        }
      },
      severe_after - waited, Location(watchdog_impl_sites::kSevereFollowUpTask)));
}

void LooperCheckerImpl::OnSevereFollowUp(uint64_t start_ms) {
  if (start_ms != check_start_ms.load()) return;
  NotifyLooperSevereOverdueDetect(SaturatingSubMs(SaturatingSubMs(util::MonotonicNowMs(), start_ms),
                                                  GetCheckConfig().check_interval_ms));
}

void LooperCheckerImpl::StopLooperCheck() {
  if (uint64_t id = start_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  if (uint64_t id = ping_task_id.exchange(0); id != 0) watched_looper->RemoveMessage(id);
  if (uint64_t id = timeout_task_id.exchange(0); id != 0) monitor_looper->RemoveMessage(id);
  // A ping that escaped removal finds 0 and returns without requesting a cycle; a timeout or
  // follow-up finds that its start_ms no longer matches.
  check_start_ms.store(0);
}

// ---------------------------------------------------------------------------------------------
// The message events and the reports.

void LooperCheckerImpl::BeginMessage(uint64_t message_id, std::string_view name,
                                     int64_t start_ns) {
  MutexLock lock(running_mutex);
  size_t at = 0;
  while (at < running_count && running_messages[at].id != message_id) ++at;
  if (at == running_count) {
    // Grows only when no spare slot is left: with one of two slots in use, a new id takes the
    // second and reuses its name's storage.
    if (running_count == running_messages.size()) running_messages.emplace_back();
    ++running_count;
  }
  RunningMessage& record = running_messages[at];
  record.id = message_id;
  record.name.assign(name);
  record.start_ns = start_ns;
}

bool LooperCheckerImpl::EndMessage(uint64_t message_id, std::string_view name,
                                   int64_t* start_ns) {
  MutexLock lock(running_mutex);
  // The innermost message is the last one begun.
  for (size_t at = running_count; at > 0; --at) {
    RunningMessage& record = running_messages[at - 1];
    if (record.id != message_id) continue;
    // BeginMessage keeps ids unique among the records in use, so after a wrong name no other
    // record can match and the search ends.
    if (record.name != name) return false;
    *start_ns = record.start_ns;
    // The last record in use takes its place; the names swap storage rather than copy.
    std::swap(record, running_messages[running_count - 1]);
    --running_count;
    return true;
  }
  return false;
}

void LooperCheckerImpl::OnMessageBeforeRun(uint64_t message_id, std::string_view name) {
  BeginMessage(message_id, name, util::MonotonicNowNs());
}

void LooperCheckerImpl::OnMessageAfterRun(uint64_t message_id, std::string_view name) {
  int64_t start_ns = 0;
  if (!EndMessage(message_id, name, &start_ns)) {
    BASE_LOG_SITE(log::kFault, watchdog_impl_sites::kUnmatchedAfterRun)
        << "Should not enter here, please check!";
    return;
  }
  const uint64_t run_ms = ElapsedMs(start_ns);
  // Strictly greater, on whole milliseconds: with a threshold of 200, a run of 200.9 ms counts as
  // 200 and is not reported, while 201 is.
  if (run_ms > message_overdue_ms.load()) NotifyMessageOverdue(std::string(name), run_ms);
}

void LooperCheckerImpl::NotifyMessageOverdue(const std::string& name, uint64_t run_ms) {
  // The report captures copies and not this, since the checker may be gone by the time the monitor
  // looper runs it.
  PostReport(watchdog_impl_sites::kMessageOverdueReport,
             [looper_id = looper_id, name, run_ms](LooperCheckObserver& observer) {
               observer.OnMessageOverdue(looper_id, name, run_ms);
             });
}

void LooperCheckerImpl::NotifyLooperOverdue(uint64_t overdue_ms) {
  // The start id is read now and not at delivery, because the next cycle may have replaced it by
  // then.
  PostReport(watchdog_impl_sites::kLooperOverdueReport,
             [looper_id = looper_id, start_task_id = start_task_id.load(),
              overdue_ms](LooperCheckObserver& observer) {
               observer.OnLooperOverdue(looper_id, start_task_id, overdue_ms);
             });
}

void LooperCheckerImpl::NotifyLooperOverdueDetect(uint64_t overdue_ms) {
  PostReport(watchdog_impl_sites::kLooperOverdueDetectReport,
             [looper_id = looper_id, start_task_id = start_task_id.load(),
              overdue_ms](LooperCheckObserver& observer) {
               observer.OnLooperOverdueDetect(looper_id, start_task_id, overdue_ms);
             });
}

void LooperCheckerImpl::NotifyLooperSevereOverdueDetect(uint64_t overdue_ms) {
  PostReport(watchdog_impl_sites::kLooperSevereOverdueDetectReport,
             [looper_id = looper_id, start_task_id = start_task_id.load(),
              overdue_ms](LooperCheckObserver& observer) {
               observer.OnLooperSevereOverdueDetect(looper_id, start_task_id, overdue_ms);
             });
}

std::vector<std::weak_ptr<LooperCheckObserver>> LooperCheckerImpl::CopyObservers() {
  RecursiveMutexLock lock(observers_mutex);
  // Copied before the lock is released. An observer removed afterwards is still called by reports
  // already posted, as long as it exists.
  return observers;
}

uint64_t LooperCheckerImpl::ElapsedMs(int64_t start_ns) {
  int64_t now_ns = util::MonotonicNowNs();
  return now_ns > start_ns ? static_cast<uint64_t>(now_ns - start_ns) / 1000000 : 0;
}

}  // namespace base::threading
