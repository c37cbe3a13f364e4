// MsgCheckerImpl: follows every message of the main looper, looper 1, for the watchdog. While
// message checks are on it reports each message before and after it runs, under one token
// (the message's wall-clock start in milliseconds), and once more from the monitor looper if
// the message is still running message_overdue_ms after it started. The check cycle it
// inherits from LooperCheckerImpl is never started on it.
//
// Owned by the watchdog's message registry, which holds at most one, for looper 1. The events
// come on looper 1's thread, one at a time, and StopLooperCheck under the registry mutex once
// the events under way have ended; the overdue-detect task runs on the monitor looper's
// thread and reads the atomic token and stop count under overdue_detect_mutex, which a stop
// takes too.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_MSG_CHECKER_IMPL_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_MSG_CHECKER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/threading/watchdog/looper_checker_impl.h"
#include "base/mutex.h"

namespace base::threading {

class MsgCheckerImpl : public LooperCheckerImpl {
 public:
  // As LooperCheckerImpl::Create: creating the message checker alone hands watched_looper
  // the watchdog. Its events come from the thread of looper looper_id, which each report
  // names. Posts nothing.
  static std::shared_ptr<MsgCheckerImpl> Create(int32_t looper_id,
                                                std::shared_ptr<Looper> watched_looper,
                                                std::shared_ptr<Watchdog> watchdog,
                                                std::shared_ptr<Looper> monitor_looper);

  ~MsgCheckerImpl() override;

  // Cancels the pending overdue-detect task, and holds back one that is already running or
  // taken from the queue: once this returns, it reports nothing. Token and records stay.
  void StopLooperCheck() override;
  void OnMessageBeforeRun(uint64_t message_id, std::string_view name) override;
  // A message with no record of the same id and name is ignored without a record.
  void OnMessageAfterRun(uint64_t message_id, std::string_view name) override;

 private:
  MsgCheckerImpl(int32_t looper_id, std::shared_ptr<Looper> looper,
                 std::shared_ptr<Watchdog> watchdog, std::shared_ptr<Looper> monitor_looper);

  // Queues the overdue-detect task of the message that starts with token and records its id.
  void PostOverdueDetect(int32_t message_looper_id, const std::string& name, uint64_t token);
  // The overdue-detect task's work, on the monitor looper's thread; stops is stop_count when
  // the task was posted.
  void OnOverdueDetect(int32_t message_looper_id, const std::string& name, uint64_t token,
                       uint64_t stops);

  void NotifyMessageBeforeRun(int32_t message_looper_id, const std::string& name, uint64_t token);
  void NotifyMessageAfterRun(int32_t message_looper_id, const std::string& name, uint64_t token,
                             uint64_t run_ms);
  void NotifyMessageOverdueDetect(int32_t message_looper_id, const std::string& name,
                                  uint64_t token);

  // Token of the running message; 0 at creation and after each after event.
  std::atomic<uint64_t> current_token{0};
  // How many times the checks were stopped; an overdue-detect task posted before a stop
  // reports nothing. Counted up under overdue_detect_mutex, read by the before events
  // without it.
  std::atomic<uint64_t> stop_count{0};
  // Held by an overdue-detect task over its test and its report, and by a stop while it counts
  // itself, so that a stop comes wholly before or after a report.
  Mutex overdue_detect_mutex;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_MSG_CHECKER_IMPL_H_
