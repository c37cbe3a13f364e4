// Helpers for the logging tests: a clock that the tests set by hand through the time hook
// registry, a probe that waits for a logger's worker, and a scratch directory removed at the
// end of a test. Test code only.
#ifndef SRC_BASE_LOG_LOG_TEST_SUPPORT_H_
#define SRC_BASE_LOG_LOG_TEST_SUPPORT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "base/log/logger.h"
#include "util/time.h"

namespace base::log {

// While it lives, GetTimestamp and GetTimestampMsec on every thread return the time it holds.
// One per process at a time.
class TestClock : public util::HookRegistry {
 public:
  explicit TestClock(uint64_t msec) : msec(msec) {
    previous = util::SetHookRegistryForTesting(this);
  }
  ~TestClock() override { util::SetHookRegistryForTesting(previous); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void SetMsec(uint64_t value) { msec.store(value); }

  bool OnBeforeCall(std::string& key, util::Variant&, util::Variant& result) override {
    uint64_t now = msec.load();
    result =
        util::Variant(static_cast<int64_t>(key == "UTIL_TIME::GetTimestamp" ? now / 1000 : now));
    return true;
  }
  void OnAfterCall(std::string&, util::Variant&, util::Variant&) override {}

 private:
  std::atomic<uint64_t> msec;
  util::HookRegistry* previous = nullptr;
};

// Milliseconds since the epoch of a time at UTC+8.
inline uint64_t Utc8Msec(int year, int month, int day, int hour, int minute, int second, int msec) {
  // Days from the civil date (proleptic Gregorian), as in Howard Hinnant's algorithm.
  int y = month <= 2 ? year - 1 : year;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - 8 * 3600;
  return static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(msec);
}

// A new empty directory under the system's temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("marlo_log_test_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path() const { return path.string(); }
  std::string File(const std::string& name) const { return (path / name).string(); }

 private:
  std::filesystem::path path;
};

// Tells when a logger's worker has run everything queued before a point: Wait sends a
// record that an interceptor drops and signals. Needs a log directory, without which records
// never reach the interceptors. Make it before the records it is to wait for.
class WorkerProbe {
 public:
  explicit WorkerProbe(Logger& logger) : logger(logger) {
    logger.AddLogProcessInterceptorFunction([state = state](const LogInfo& info, std::string&) {
      if (info.message != kProbeText) return false;
      std::lock_guard<std::mutex> lock(state->mutex);
      ++state->seen;
      state->cond.notify_all();
      return true;
    });
  }
  WorkerProbe(const WorkerProbe&) = delete;
  WorkerProbe& operator=(const WorkerProbe&) = delete;

  void Wait() {
    std::unique_lock<std::mutex> lock(state->mutex);
    int target = ++state->sent;
    logger.PrintLog("", "probe", 0, "Probe", 6, kProbeText);
    state->cond.wait(lock, [&] { return state->seen >= target; });
  }

 private:
  static constexpr char kProbeText[] = "worker probe";
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    int sent = 0;  // under mutex
    int seen = 0;  // under mutex
  };
  Logger& logger;
  // Shared with the interceptor, which outlives the probe inside the logger.
  std::shared_ptr<State> state = std::make_shared<State>();
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace base::log

#endif  // SRC_BASE_LOG_LOG_TEST_SUPPORT_H_
