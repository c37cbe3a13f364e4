// LogCapture: the log records that statements hand to the process's logger while a capture
// lives, chosen by the thread that made them or by the source file they name. A captured
// record goes no further: no later filter, no console echo and no log file sees it.
//
// The logger has no way to remove a filter, so the first capture adds one for the rest of the
// process, which feeds every capture alive when a record comes. Captures may be made, read and
// destroyed on any thread; several may live at once, and a record that several choose goes to
// each of them.
#ifndef TESTS_SUPPORT_LOG_CAPTURE_H_
#define TESTS_SUPPORT_LOG_CAPTURE_H_

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/logger/logger.h"

namespace test_support {

class LogCapture {
 public:
  // The records made on the calling thread.
  static LogCapture OfThisThread();
  // The records that name file (a base name with its extension, "looper_thread.cc"), made on
  // any thread.
  static LogCapture OfFile(std::string file);

  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records captured so far, oldest first.
  std::vector<base::log::LogInfo> Records() const;
  // The records captured so far, which the capture then forgets.
  std::vector<base::log::LogInfo> Take();
  // The records captured so far whose message is text.
  std::vector<base::log::LogInfo> WithMessage(const std::string& text) const;

  // Runs on the logging thread after each record is kept; a statement it makes itself is
  // captured as any other. Set it before records may come.
  void SetOnRecord(std::function<void(const base::log::LogInfo&)> callback);

 private:
  friend class LogCaptureFilter;

  LogCapture(std::thread::id thread, std::string file);

  // Which records the capture takes: those of thread, or those that name file.
  bool Takes(const base::log::LogInfo& info) const;

  const std::thread::id thread;
  const std::string file;
  // Written under the filter's mutex.
  std::vector<base::log::LogInfo> records;
  std::function<void(const base::log::LogInfo&)> on_record;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_LOG_CAPTURE_H_
