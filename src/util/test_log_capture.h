// Test support for the utilities' suites: collects the log records that statements on the
// calling thread hand to the logger, through a logger filter that the first capture installs
// for the rest of the process. Captured records are dropped, so they reach no file. One
// capture per thread at a time; it lives on the stack of the test that reads it.
#ifndef SRC_UTIL_TEST_LOG_CAPTURE_H_
#define SRC_UTIL_TEST_LOG_CAPTURE_H_

#include <vector>

#include "base/log/logger.h"

namespace util {

class TestLogCapture {
 public:
  // Starts capturing the calling thread's records.
  TestLogCapture();
  ~TestLogCapture();

  TestLogCapture(const TestLogCapture&) = delete;
  TestLogCapture& operator=(const TestLogCapture&) = delete;

  // The records captured so far, oldest first. Calling thread only.
  const std::vector<base::log::LogInfo>& records() const { return captured; }

 private:
  friend struct TestLogCaptureFilter;

  std::vector<base::log::LogInfo> captured;
};

}  // namespace util

#endif  // SRC_UTIL_TEST_LOG_CAPTURE_H_
