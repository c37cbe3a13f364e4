// A watchdog observer that ignores every report: for tests and benchmarks that need an observer
// registered (so that a looper is watched) and care about something other than the reports.
// Any thread.
#ifndef TESTS_SUPPORT_SILENT_OBSERVER_H_
#define TESTS_SUPPORT_SILENT_OBSERVER_H_

#include <cstdint>
#include <string>

#include "base/core/threading/watchdog/looper_check_observer.h"

namespace base::threading {

class SilentObserver : public LooperCheckObserver {
 public:
  void OnLooperOverdueDetect(int32_t, uint64_t, uint64_t) override {}
  void OnLooperOverdue(int32_t, uint64_t, uint64_t) override {}
  void OnMessageOverdue(int32_t, const std::string&, uint64_t) override {}
  void OnLooperSevereOverdueDetect(int32_t, uint64_t, uint64_t) override {}
  void OnMessageBeforeRun(int32_t, const std::string&, uint64_t) override {}
  void OnMessageAfterRun(int32_t, const std::string&, uint64_t, uint64_t) override {}
  void OnMessageOverdueDetect(int32_t, const std::string&, uint64_t) override {}
};

}  // namespace base::threading

#endif  // TESTS_SUPPORT_SILENT_OBSERVER_H_
