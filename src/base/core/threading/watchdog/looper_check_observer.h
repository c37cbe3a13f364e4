// LooperCheckObserver: what the watchdog reports to. An observer registered for a looper hears
// when that looper's check cycle finds it late and when one of its messages ran too long; an
// observer registered for message checks hears before and after every message of looper 1
// and when one of them is still running past its threshold.
//
// Implemented and owned by whoever registers it; the watchdog's checkers hold it weakly, so it
// lives exactly as long as its owner keeps it. Every callback is called on the monitor
// looper's thread, one at a time and with no watchdog lock held, never on the watched thread.
// A callback that blocks holds up every later report and every check timer.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_LOOPER_CHECK_OBSERVER_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_LOOPER_CHECK_OBSERVER_H_

#include <cstdint>
#include <string>

namespace base::threading {

// looper_id is the engine id of the looper concerned. start_task_id is the message id of the
// checker's last start task on the monitor looper (0 when it ran at once there, or after the
// checks were stopped): the reports of one check cycle share it. overdue_ms is how long the
// ping has waited beyond its due time. name is the text form of the message's Location, valid
// only during the call. token is the message's wall-clock start in milliseconds since the
// epoch, shared by the reports of one message. run_ms is the message's steady-clock run time.
class LooperCheckObserver {
 public:
  virtual ~LooperCheckObserver() = default;

  // A cycle's timeout found the ping still waiting on the watched looper.
  virtual void OnLooperOverdueDetect(int32_t looper_id, uint64_t start_task_id,
                                     uint64_t overdue_ms) = 0;
  // The ping has finally run, late.
  virtual void OnLooperOverdue(int32_t looper_id, uint64_t start_task_id, uint64_t overdue_ms) = 0;
  // A message of a watched looper ran longer than message_overdue_ms.
  virtual void OnMessageOverdue(int32_t looper_id, const std::string& name, uint64_t run_ms) = 0;
  // The ping is still waiting past the severe threshold.
  virtual void OnLooperSevereOverdueDetect(int32_t looper_id, uint64_t start_task_id,
                                           uint64_t overdue_ms) = 0;
  // A message of looper 1 is about to run (message checks on).
  virtual void OnMessageBeforeRun(int32_t looper_id, const std::string& name, uint64_t token) = 0;
  // That message has run.
  virtual void OnMessageAfterRun(int32_t looper_id, const std::string& name, uint64_t token,
                                 uint64_t run_ms) = 0;
  // That message is still running message_overdue_ms after its start.
  virtual void OnMessageOverdueDetect(int32_t looper_id, const std::string& name,
                                      uint64_t token) = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_LOOPER_CHECK_OBSERVER_H_
