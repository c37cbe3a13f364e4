/*
 * Creates checkers on first need and carries observers, settings, switches and message events to
 * them. Registration and switching take the mutex of the registry concerned, then find or make the
 * checker and call it under that lock. Message events enter through PassEvent on the looper's own
 * thread and, for small ids, reach their checker through an atomic pointer instead of the map. For
 * looper 1 an event goes on to the message checker too, counted while under way so that
 * EnableMessageCheck(false) can wait for it before it stops the checker.
 */
#include "base/core/threading/watchdog/watchdog_impl.h"

#include <utility>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/watchdog/check_config.h"
#include "base/core/threading/watchdog/looper_check_observer.h"
#include "base/core/threading/watchdog/looper_checker_impl.h"
#include "base/core/threading/watchdog/msg_checker_impl.h"
#include "base/core/threading/watchdog/watchdog_impl_sites.h"
#include "base/log/statement/log_statement.h"

namespace base::threading {

std::shared_ptr<Looper> WatchdogImpl::LooperLookup::LooperOf(int32_t looper_id) const {
  return looper_by_id != nullptr ? looper_by_id(looper_id) : EmptyLooper;
}

std::shared_ptr<WatchdogImpl> WatchdogImpl::Create(std::shared_ptr<Looper> monitor_looper,
                                                   LooperLookup looper_lookup) {
  std::shared_ptr<WatchdogImpl> watchdog(
      new WatchdogImpl(std::move(monitor_looper), looper_lookup));
  // Set only now because a weak reference needs the shared owner to exist. The GetOrCreate methods
  // lock it for each new checker; being weak, it does not keep the watchdog alive by itself.
  watchdog->weak_self = watchdog;
  return watchdog;
}

WatchdogImpl::WatchdogImpl(std::shared_ptr<Looper> monitor_looper, LooperLookup looper_lookup)
    : monitor_looper(std::move(monitor_looper)), lookup(looper_lookup) {}

// Stops nothing and cancels nothing: queued tasks hold their checkers and observers weakly,
// and loopers hold the watchdog weakly.
WatchdogImpl::~WatchdogImpl() = default;

std::shared_ptr<WatchdogImpl::LooperChecker> WatchdogImpl::GetOrCreateLooperChecker(
    int32_t looper_id) {
  auto it = looper_checkers.find(looper_id);
  if (it != looper_checkers.end()) return it->second;
  std::shared_ptr<LooperChecker> checker = LooperCheckerImpl::Create(
      looper_id, lookup.LooperOf(looper_id), weak_self.lock(), monitor_looper);
  looper_checkers.emplace(looper_id, checker);
  // Ids 0 to 7 get a published place; -1 or 8 is found through the map alone. The map entry comes
  // first and is not erased later, so the raw pointer has an owner before an event can see it. The
  // release store pairs with the acquire load in LooperCheckerForEvent, which thus sees a fully
  // built checker.
  if (looper_id >= 0 && looper_id < kPublishedIds) {
    published_looper_checkers[looper_id].store(checker.get(), std::memory_order_release);
  }
  return checker;
}

std::shared_ptr<WatchdogImpl::LooperChecker> WatchdogImpl::GetOrCreateMessageChecker(
    int32_t looper_id) {
  auto it = message_checkers.find(looper_id);
  if (it != message_checkers.end()) return it->second;
  std::shared_ptr<LooperChecker> checker = MsgCheckerImpl::Create(
      looper_id, lookup.LooperOf(looper_id), weak_self.lock(), monitor_looper);
  message_checkers.emplace(looper_id, checker);
  if (looper_id == 1) published_message_checker.store(checker.get(), std::memory_order_release);
  return checker;
}

void WatchdogImpl::AddLooperObserver(int32_t looper_id,
                                     std::shared_ptr<LooperCheckObserver> observer) {
  RecursiveMutexLock lock(looper_checkers_mutex);
  std::shared_ptr<LooperChecker> checker = GetOrCreateLooperChecker(looper_id);
  checker->AddObserver(std::move(observer));
  // The observer is already in place when the cycle starts. With the checks off it just waits in
  // the checker until EnableLooperCheck(true) starts the cycle.
  if (looper_check_enabled) checker->StartLooperCheck(false);
}

void WatchdogImpl::RemoveLooperObserver(int32_t looper_id,
                                        std::shared_ptr<LooperCheckObserver> observer) {
  RecursiveMutexLock lock(looper_checkers_mutex);
  auto it = looper_checkers.find(looper_id);
  if (it == looper_checkers.end()) return;
  it->second->RemoveObserver(std::move(observer));
  // An expired entry still counts as an observer, so the cycle goes on until a removal with an
  // empty observer has erased it.
  if (!it->second->HasObservers()) it->second->StopLooperCheck();
}

void WatchdogImpl::SetCheckConfig(int32_t looper_id, std::unique_ptr<CheckConfig> config) {
  if (!config) {
    BASE_LOG_SITE(log::kFault, watchdog_impl_sites::kCheckConfigMissing)
        << "SetCheckConfig without a configuration, looper id " << looper_id;
    return;
  }
  // Copied up front because the looper checker takes config itself, leaving nothing to copy for
  // the message checker.
  auto copy = std::make_unique<CheckConfig>(*config);
  {
    // The inner scope releases this mutex before the message registry's is taken, so the two need
    // no locking order.
    RecursiveMutexLock lock(looper_checkers_mutex);
    GetOrCreateLooperChecker(looper_id)->SetCheckConfig(std::move(config));
  }
  if (looper_id != 1) return;
  RecursiveMutexLock lock(message_checkers_mutex);
  GetOrCreateMessageChecker(looper_id)->SetCheckConfig(std::move(copy));
}

void WatchdogImpl::EnableLooperCheck(bool enable) {
  RecursiveMutexLock lock(looper_checkers_mutex);
  if (enable == looper_check_enabled) return;
  looper_check_enabled = enable;
  for (auto& [looper_id, checker] : looper_checkers) {
    if (enable) {
      // Delayed start: with a check interval of 200 ms the cycles begin 600 ms from now.
      checker->StartLooperCheck(true);
    } else {
      checker->StopLooperCheck();
    }
  }
}

void WatchdogImpl::EnableMessageCheck(bool enable) {
  RecursiveMutexLock lock(message_checkers_mutex);
  if (enable == message_check_enabled) return;
  message_check_enabled = enable;
  if (enable) return;
  // An event that read the switch before it changed may still be posting for its message; the
  // stops below then cancel what it posted.
  for (uint32_t under_way; (under_way = message_events_under_way.load()) != 0;) {
    // Returns once the count differs from under_way, at once if it already does. With one event
    // under way it sleeps on 1, the event's end brings 0 and wakes it, and the loop reads 0 and
    // ends.
    message_events_under_way.wait(under_way);
  }
  for (auto& [looper_id, checker] : message_checkers) checker->StopLooperCheck();
}

void WatchdogImpl::AddMessageObserver(int32_t looper_id,
                                      std::shared_ptr<LooperCheckObserver> observer) {
  if (looper_id != 1) return;
  RecursiveMutexLock lock(message_checkers_mutex);
  // No start is needed, whatever the switch says: the message checker works from the events that
  // PassEvent hands it.
  GetOrCreateMessageChecker(looper_id)->AddObserver(std::move(observer));
}

void WatchdogImpl::RemoveMessageObserver(int32_t looper_id,
                                         std::shared_ptr<LooperCheckObserver> observer) {
  // Needs no test of the id: only looper 1 can have an entry here, so any other id ends at the
  // failed find.
  RecursiveMutexLock lock(message_checkers_mutex);
  auto it = message_checkers.find(looper_id);
  if (it == message_checkers.end()) return;
  it->second->RemoveObserver(std::move(observer));
  if (!it->second->HasObservers()) it->second->StopLooperCheck();
}

WatchdogImpl::LooperChecker* WatchdogImpl::LooperCheckerForEvent(int32_t looper_id) {
  if (looper_id >= 0 && looper_id < kPublishedIds) {
    return published_looper_checkers[looper_id].load(std::memory_order_acquire);
  }
  RecursiveMutexLock lock(looper_checkers_mutex);
  auto it = looper_checkers.find(looper_id);
  // The pointer stays good after the lock is released, since entries are not erased while the
  // watchdog lives.
  return it != looper_checkers.end() ? it->second.get() : nullptr;
}

// The checkers guard their records of running messages themselves, so the events of different
// loopers do not wait for each other; only the message checker of looper 1 exists among the
// message checkers.
void WatchdogImpl::PassEvent(uint64_t message_id, const char* name,
                             void (LooperChecker::*event)(uint64_t, std::string_view)) {
  const int32_t looper_id = lookup.CurrentLooperId();
  // A string_view must not be built from a null pointer, hence the empty text.
  const std::string_view text = name != nullptr ? name : "";
  // Looper checkers get their events whether or not looper checks are on. For looper 1 this call
  // comes before the message checker's, so the looper checker posts its report on a message first.
  if (LooperChecker* checker = LooperCheckerForEvent(looper_id)) {
    (checker->*event)(message_id, text);
  }
  // With the checks off, as they are at first, nothing is counted. An event that finds them
  // on counts itself before it looks again, so a switch that turns them off meanwhile either
  // waits for it or is seen by it.
  if (looper_id != 1 || !message_check_enabled.load()) return;
  message_events_under_way.fetch_add(1);
  if (message_check_enabled.load()) {
    // Null while the checks are on but no observer or configuration has yet created the checker.
    if (LooperChecker* checker = published_message_checker.load(std::memory_order_acquire)) {
      (checker->*event)(message_id, text);
    }
  }
  // fetch_sub gives the count before the subtraction, so 1 means that it is now 0, the value a
  // waiting switch needs. This also runs when the second look found the checks off, or the count
  // would stay up.
  if (message_events_under_way.fetch_sub(1) == 1) message_events_under_way.notify_all();
}

void WatchdogImpl::OnMessageBeforeRun(uint64_t message_id, const char* name) {
  // The pointer names a virtual method, so the call through it reaches each checker's own
  // override.
  PassEvent(message_id, name, &LooperChecker::OnMessageBeforeRun);
}

void WatchdogImpl::OnMessageAfterRun(uint64_t message_id, const char* name) {
  PassEvent(message_id, name, &LooperChecker::OnMessageAfterRun);
}

}  // namespace base::threading
