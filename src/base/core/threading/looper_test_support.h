// Helpers for the looper, thread and engine tests: a capture of log records through the
// logger's filter, a watchdog that records the events it hears, and a wait for a future with a
// generous limit. Test code only.
#ifndef SRC_BASE_CORE_THREADING_LOOPER_TEST_SUPPORT_H_
#define SRC_BASE_CORE_THREADING_LOOPER_TEST_SUPPORT_H_

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/threading/watchdog.h"
#include "base/log/logger.h"

namespace base::threading {

// Long enough for a loaded machine under sanitizers; a wait that reaches it is a failure.
inline constexpr std::chrono::seconds kWaitLimit{30};

template <typename T>
bool Ready(const std::future<T>& future) {
  return future.wait_for(kWaitLimit) == std::future_status::ready;
}

// Every record made in the process while the capture lives, kept in arrival order. Filters
// cannot be removed from the logger, so one filter is installed for the process and feeds
// whichever capture is current.
class LogCapture {
 public:
  LogCapture() {
    static bool installed = [] {
      base::log::GetLogger()->AddLogFilterFunction([](const base::log::LogInfo& info) {
        std::lock_guard<std::mutex> lock(Mutex());
        if (Current() != nullptr) Current()->records.push_back(info);
        return false;
      });
      return true;
    }();
    (void)installed;
    std::lock_guard<std::mutex> lock(Mutex());
    Current() = this;
  }
  ~LogCapture() {
    std::lock_guard<std::mutex> lock(Mutex());
    Current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records whose message is text.
  std::vector<base::log::LogInfo> WithMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<base::log::LogInfo> found;
    for (const base::log::LogInfo& info : records) {
      if (info.message == text) found.push_back(info);
    }
    return found;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }

  std::vector<base::log::LogInfo> records;
};

// A watchdog that records the before and after events of the messages it hears.
class RecordingWatchdog : public Watchdog {
 public:
  struct Event {
    bool before;
    uint64_t message_id;
    std::string name;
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
    events.push_back({true, message_id, name});
  }
  void OnMessageAfterRun(uint64_t message_id, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({false, message_id, name});
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

 private:
  std::mutex mutex;
  std::vector<Event> events;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPER_TEST_SUPPORT_H_
