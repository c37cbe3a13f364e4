// Watchdog: the interface that loopers and the engine see of the component that notices
// loopers that stop taking messages and messages that run too long, and reports both to
// registered observers. Every operation may be called on any thread.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_WATCHDOG_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_WATCHDOG_H_

#include <cstdint>
#include <memory>

namespace base::threading {

struct CheckConfig;
class LooperCheckObserver;

class Watchdog {
 public:
  virtual ~Watchdog() = default;

  // Observers are held weakly: the caller keeps each one alive for as long as it wants its
  // reports, and an observer that has gone is skipped. Reports are always delivered by tasks
  // on the watchdog's monitor looper, never on the watched looper's thread. A looper id for
  // which the engine has no looper is accepted and watches nothing.

  // Adds observer to the looper checks of looper_id and, while looper checks are on, starts a
  // check cycle at once. Adding one observer twice keeps two entries.
  virtual void AddLooperObserver(int32_t looper_id,
                                 std::shared_ptr<LooperCheckObserver> observer) = 0;
  // Removes one entry of observer from the looper checks of looper_id; the checks of that
  // looper stop once it has no entry left. Nothing for an id without checks.
  virtual void RemoveLooperObserver(int32_t looper_id,
                                    std::shared_ptr<LooperCheckObserver> observer) = 0;
  // Sets the thresholds of looper_id's checks (and, for looper 1, of its message checks),
  // each raised to its floor; a null config is logged and changes nothing. Starts no check.
  virtual void SetCheckConfig(int32_t looper_id, std::unique_ptr<CheckConfig> config) = 0;
  // Switches the check cycles of every watched looper; on at first. Switching on starts each
  // after three check intervals, off stops each. An unchanged value does nothing.
  virtual void EnableLooperCheck(bool enable) = 0;
  // Switches the message checks of looper 1; off at first. Once a call that switches them off
  // has returned, no report is raised for a message whose checks it switched off.
  virtual void EnableMessageCheck(bool enable) = 0;
  // Adds observer to the message checks of looper 1; any other id is ignored. Starts nothing:
  // the checks follow looper 1's messages while they are switched on.
  virtual void AddMessageObserver(int32_t looper_id,
                                  std::shared_ptr<LooperCheckObserver> observer) = 0;
  // Like RemoveLooperObserver, for the message checks.
  virtual void RemoveMessageObserver(int32_t looper_id,
                                     std::shared_ptr<LooperCheckObserver> observer) = 0;

  // Raised by a watched looper on its own thread, outside its queue lock, around each message
  // it takes from its queue, with the message's id and name; a null name counts as empty.
  virtual void OnMessageBeforeRun(uint64_t message_id, const char* name) = 0;
  virtual void OnMessageAfterRun(uint64_t message_id, const char* name) = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_WATCHDOG_H_
