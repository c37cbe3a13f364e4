// Watchdog: the interface that loopers and the engine see of the component that notices
// loopers that stop taking messages and messages that run too long, and reports both to
// registered observers. Every operation may be called on any thread.
#ifndef SRC_BASE_CORE_THREADING_WATCHDOG_H_
#define SRC_BASE_CORE_THREADING_WATCHDOG_H_

#include <cstdint>
#include <memory>

namespace base::threading {

struct CheckConfig;
class LooperCheckObserver;

class Watchdog {
 public:
  virtual ~Watchdog() = default;

  virtual void AddLooperObserver(int32_t looper_id,
                                 std::shared_ptr<LooperCheckObserver> observer) = 0;
  virtual void RemoveLooperObserver(int32_t looper_id,
                                    std::shared_ptr<LooperCheckObserver> observer) = 0;
  virtual void SetCheckConfig(int32_t looper_id, std::unique_ptr<CheckConfig> config) = 0;
  virtual void EnableLooperCheck(bool enable) = 0;
  virtual void EnableMessageCheck(bool enable) = 0;
  virtual void AddMessageObserver(int32_t looper_id,
                                  std::shared_ptr<LooperCheckObserver> observer) = 0;
  virtual void RemoveMessageObserver(int32_t looper_id,
                                     std::shared_ptr<LooperCheckObserver> observer) = 0;

  // Raised by a watched looper on its own thread around each message it takes from its queue.
  virtual void OnMessageBeforeRun(uint64_t message_id, const char* name) = 0;
  virtual void OnMessageAfterRun(uint64_t message_id, const char* name) = 0;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_WATCHDOG_H_
