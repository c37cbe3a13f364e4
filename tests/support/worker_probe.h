// A probe of a logger's worker, for tests that must know when it has caught up with them.
#ifndef TESTS_SUPPORT_WORKER_PROBE_H_
#define TESTS_SUPPORT_WORKER_PROBE_H_

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "base/log/logger/logger.h"
#include "platform/testing/wait_limit.h"

namespace base::log {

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

  // Ends the program with a message, rather than hanging it, when the worker has not caught up
  // within the wait limit (a stalled worker drops records past its queue's mark, the probe's
  // among them). Tests and benchmarks use it, so it cannot report through a test framework.
  void Wait() {
    std::unique_lock<std::mutex> lock(state->mutex);
    int target = ++state->sent;
    logger.PrintLog("", "probe", 0, "Probe", 6, kProbeText);
    if (!state->cond.wait_for(lock, platform::kWaitLimit,
                              [&] { return state->seen >= target; })) {
      std::fprintf(stderr, "WorkerProbe: the log worker did not catch up within the wait limit\n");
      std::abort();
    }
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

}  // namespace base::log

#endif  // TESTS_SUPPORT_WORKER_PROBE_H_
