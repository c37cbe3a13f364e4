// A watchdog that records the before and after events of the messages it hears, and ignores
// every registration. Any thread.
#ifndef TESTS_SUPPORT_RECORDING_WATCHDOG_H_
#define TESTS_SUPPORT_RECORDING_WATCHDOG_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/threading/loopers/watchdog.h"

namespace base::threading {

// Observers and configurations passed in are not kept, and switching the checks off does not stop
// the recording. Events from all threads share one list, in the order in which the calls get the
// mutex.
class RecordingWatchdog : public Watchdog {
 public:
  struct Event {
    // True for an event before the run, false for one after it.
    bool before;
    uint64_t message_id;
    std::string name;
    // Lets a test compare whole lists of events.
    bool operator==(const Event&) const = default;
  };

  void AddLooperObserver(int32_t, std::shared_ptr<LooperCheckObserver>) override {}
  void RemoveLooperObserver(int32_t, std::shared_ptr<LooperCheckObserver>) override {}
  void SetCheckConfig(int32_t, std::unique_ptr<CheckConfig>) override {}
  void EnableLooperCheck(bool) override {}
  void EnableMessageCheck(bool) override {}
  void AddMessageObserver(int32_t, std::shared_ptr<LooperCheckObserver>) override {}
  void RemoveMessageObserver(int32_t, std::shared_ptr<LooperCheckObserver>) override {}
  void OnMessageBeforeRun(uint64_t message_id, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The name is copied into the event, so it need not outlive the call, but it must not be null.
    events.push_back({true, message_id, name});
  }
  void OnMessageAfterRun(uint64_t message_id, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({false, message_id, name});
  }

  // Returns a copy, which later events do not change.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

 private:
  std::mutex mutex;
  std::vector<Event> events;
};

}  // namespace base::threading

#endif  // TESTS_SUPPORT_RECORDING_WATCHDOG_H_
