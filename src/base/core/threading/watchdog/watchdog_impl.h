// WatchdogImpl: the engine's one watchdog. It keeps two registries of checkers by looper id,
// one looper checker per watched looper and one message checker for looper 1, creates
// checkers on demand when an observer is added or a configuration is set, switches the two
// kinds of checks on and off, and forwards the before/after events that watched loopers raise
// around each message to that looper's checkers. It holds no timing logic of its own: the
// checkers run their timers and deliver every report as a task on the monitor looper.
//
// Owned by the engine through a shared pointer (checkers are handed shared references to it);
// every operation may be called on any thread. Each registry has its own recursive mutex and
// no operation holds both. The watchdog finds loopers by their ids only through the lookup its
// maker hands it, so that it needs nothing of the engine.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_WATCHDOG_IMPL_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_WATCHDOG_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/threading/loopers/watchdog.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base::threading {

class Looper;

class WatchdogImpl : public Watchdog {
 public:
  // A checker of one looper id: a LooperCheckerImpl in the looper registry, a MsgCheckerImpl
  // in the message registry. The watchdog calls the registration, configuration and switch
  // operations under the mutex of the checker's registry, and the message events without it,
  // on the watched looper's thread; OnMonitorLooperAck comes only from the checker's own task.
  class LooperChecker {
   public:
    virtual ~LooperChecker() = default;

    // True when at least one observer entry is held, expired or not.
    virtual bool HasObservers() = 0;
    // Installs config (ignored when null), raising each value below its floor to it. Queued
    // tasks keep their delays; later steps read the new values.
    virtual void SetCheckConfig(std::unique_ptr<CheckConfig> config) = 0;
    // Appends a weak reference to observer; duplicates are kept. Starts nothing.
    virtual void AddObserver(std::shared_ptr<LooperCheckObserver> observer) = 0;
    // Erases the first entry that refers to observer; an empty observer erases the first
    // expired entry.
    virtual void RemoveObserver(std::shared_ptr<LooperCheckObserver> observer) = 0;
    // Requests a check cycle: after three check intervals when delayed, else at once.
    virtual void StartLooperCheck(bool delayed) = 0;
    // Cancels every queued task of the check cycle and ends the pending cycle.
    virtual void StopLooperCheck() = 0;
    // Called on the watched looper's thread around each message it runs; the checker copies
    // what it keeps of the name.
    virtual void OnMessageBeforeRun(uint64_t message_id, std::string_view name) = 0;
    virtual void OnMessageAfterRun(uint64_t message_id, std::string_view name) = 0;
    // Called only by the checker's own timeout task on the monitor looper's thread, with the
    // steady-clock start in milliseconds of the cycle that it times out.
    virtual void OnMonitorLooperAck(uint64_t start_ms) = 0;
  };

  // How the watchdog finds the loopers it watches, from the engine that makes it: the looper
  // of an id (EmptyLooper for none), asked once for each checker as it is made, and the id of
  // the calling thread's looper (0 when that is none of the numbered loopers), asked for every
  // message event, so it should be cheap. Both are called on any thread at any time, also
  // with a lock of the watchdog held, so neither may call into the watchdog; a function left
  // null finds nothing, as for a looper outside the engine.
  struct LooperLookup {
    std::shared_ptr<Looper> (*looper_by_id)(int32_t looper_id) = nullptr;
    int32_t (*id_of_current_looper)() = nullptr;

    std::shared_ptr<Looper> LooperOf(int32_t looper_id) const;
    int32_t CurrentLooperId() const {
      return id_of_current_looper != nullptr ? id_of_current_looper() : 0;
    }
  };

  // Creates the watchdog with the looper of the ".watchdog" thread, to which every checker
  // posts its timers and reports, and the lookup of the loopers it watches. Looper checks
  // start switched on, message checks off; no looper is touched and nothing is posted until a
  // checker is created.
  static std::shared_ptr<WatchdogImpl> Create(std::shared_ptr<Looper> monitor_looper,
                                              LooperLookup looper_lookup);

  ~WatchdogImpl() override;
  WatchdogImpl(const WatchdogImpl&) = delete;
  WatchdogImpl& operator=(const WatchdogImpl&) = delete;

  // Adds observer to the looper checker of looper_id (creating it) and, while looper checks
  // are on, starts a check cycle at once, also when one is pending. Any id is accepted.
  void AddLooperObserver(int32_t looper_id, std::shared_ptr<LooperCheckObserver> observer) override;
  // Removes one entry of observer; the checks of that looper stop once none is left. The
  // checker and its configuration stay. Nothing happens for an id without a checker.
  void RemoveLooperObserver(int32_t looper_id,
                            std::shared_ptr<LooperCheckObserver> observer) override;
  // Installs config in the looper checker of looper_id (creating it, not started) and, for
  // looper 1, an equal copy in the message checker. A null config is logged and ignored.
  void SetCheckConfig(int32_t looper_id, std::unique_ptr<CheckConfig> config) override;
  // Switches the check cycles of every looper checker: on starts each after three check
  // intervals, off stops each. An unchanged value does nothing.
  void EnableLooperCheck(bool enable) override;
  // Switches the message checks of looper 1: off cancels a pending overdue-detect; on only
  // lets the events through from then on. An unchanged value does nothing. Switching off
  // waits for an event of looper 1 that is passing its message on to the message checker, so
  // that once it returns no report is raised for a message whose checks it switched off
  // (reports raised before may still be delivered). Not to be called from code that such an
  // event runs on looper 1's thread, which it would wait for.
  void EnableMessageCheck(bool enable) override;
  // Adds observer to the message checker of looper 1 (creating it); other ids are ignored.
  void AddMessageObserver(int32_t looper_id,
                          std::shared_ptr<LooperCheckObserver> observer) override;
  // Like RemoveLooperObserver, on the message registry.
  void RemoveMessageObserver(int32_t looper_id,
                             std::shared_ptr<LooperCheckObserver> observer) override;

  // Called by a watched looper on its own thread, outside its queue lock. The thread's looper
  // id is the one the lookup gives for that thread; a null name counts as the empty text.
  void OnMessageBeforeRun(uint64_t message_id, const char* name) override;
  void OnMessageAfterRun(uint64_t message_id, const char* name) override;

 private:
  WatchdogImpl(std::shared_ptr<Looper> monitor_looper, LooperLookup looper_lookup);

  std::shared_ptr<LooperChecker> GetOrCreateLooperChecker(int32_t looper_id)
      REQUIRES(looper_checkers_mutex);
  std::shared_ptr<LooperChecker> GetOrCreateMessageChecker(int32_t looper_id)
      REQUIRES(message_checkers_mutex);
  // The looper checker of looper_id for an event, or null: from its published place for the
  // engine's ids, from the registry under its mutex for any other.
  LooperChecker* LooperCheckerForEvent(int32_t looper_id);
  // Hands a message event of the calling thread's looper to its checkers: event is the
  // checkers' OnMessageBeforeRun or OnMessageAfterRun.
  void PassEvent(uint64_t message_id, const char* name,
                 void (LooperChecker::*event)(uint64_t, std::string_view));

  // Checkers stay in their registry as long as the watchdog lives, so the events of watched
  // loopers may reach those of the small ids through these, written under the registry's
  // mutex, without taking it.
  static constexpr int32_t kPublishedIds = 8;
  std::atomic<LooperChecker*> published_looper_checkers[kPublishedIds] = {};
  std::atomic<LooperChecker*> published_message_checker{nullptr};  // looper 1's

  std::weak_ptr<Watchdog> weak_self;
  bool looper_check_enabled GUARDED_BY(looper_checkers_mutex) = true;
  std::map<int32_t, std::shared_ptr<LooperChecker>> looper_checkers
      GUARDED_BY(looper_checkers_mutex);
  RecursiveMutex looper_checkers_mutex;
  std::shared_ptr<Looper> monitor_looper;
  const LooperLookup lookup;
  std::map<int32_t, std::shared_ptr<LooperChecker>> message_checkers
      GUARDED_BY(message_checkers_mutex);
  RecursiveMutex message_checkers_mutex;
  // Written under message_checkers_mutex; read by the events without it.
  std::atomic<bool> message_check_enabled = false;
  // Events of looper 1 between their read of message_check_enabled and the end of the message
  // checker's work. Switching the checks off stores the switch and then, holding
  // message_checkers_mutex, waits for this to come to 0; an event counts itself before it
  // reads the switch (all of it sequentially consistent), so it either sees the checks off or
  // is waited for. The events take neither registry mutex, so the wait cannot close a cycle.
  std::atomic<uint32_t> message_events_under_way{0};
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_WATCHDOG_IMPL_H_
