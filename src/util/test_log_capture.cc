#include "util/test_log_capture.h"

#include <mutex>

namespace util {
namespace {

thread_local TestLogCapture* t_capture = nullptr;

}  // namespace

// Filters run on the thread that logged, so the thread's own capture takes the record.
struct TestLogCaptureFilter {
  static bool Take(const base::log::LogInfo& info) {
    if (t_capture == nullptr) return false;
    t_capture->captured.push_back(info);
    return true;
  }
};

TestLogCapture::TestLogCapture() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (base::log::Logger* logger = base::log::GetLogger()) {
      logger->AddLogFilterFunction(&TestLogCaptureFilter::Take);
    }
  });
  t_capture = this;
}

TestLogCapture::~TestLogCapture() { t_capture = nullptr; }

}  // namespace util
