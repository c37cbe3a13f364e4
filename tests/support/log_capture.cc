/*
 * Sends the records that reach the logger's filters to whichever live captures choose them. A
 * LogCapture enters its own address in a process-wide list when constructed and takes it out when
 * destroyed, and the filter walks that list on the logging thread. One mutex guards the list and
 * every capture's records and callback, so the reading methods copy or empty the records while
 * holding it.
 */
#include "tests/support/log_capture.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace test_support {

// The one logger filter of the process and the captures it feeds.
class LogCaptureFilter {
 public:
  static void Add(LogCapture* capture) {
    static std::once_flag added;
    std::call_once(added, [] {
      if (base::log::Logger* logger = base::log::GetLogger()) logger->AddLogFilterFunction(&Take);
    });
    std::lock_guard lock(Mutex());
    Captures().push_back(capture);
  }

  static void Remove(LogCapture* capture) {
    // Waits for a filter pass on another thread to end, so the capture's members outlive their
    // last use there.
    std::lock_guard lock(Mutex());
    std::erase(Captures(), capture);
  }

  // Recursive: a capture's on_record may log on the same thread, which runs the filter again.
  static std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
  }

 private:
  // Runs on the logging thread, inside the logger's filter pass.
  static bool Take(const base::log::LogInfo& info) {
    std::lock_guard lock(Mutex());
    bool taken = false;
    for (LogCapture* capture : Captures()) {
      if (!capture->Takes(info)) continue;
      capture->records.push_back(info);
      // Runs with the mutex held; a callback that logs a record its own capture takes must stop by
      // itself, or it recurses without end.
      if (capture->on_record) capture->on_record(info);
      taken = true;
    }
    return taken;
  }

  static std::vector<LogCapture*>& Captures() {
    static std::vector<LogCapture*> captures;
    return captures;
  }
};

// The class cannot be copied, so the returned object is built in the caller's place and the
// address the constructor registers stays valid.
LogCapture LogCapture::OfThisThread() { return LogCapture(std::this_thread::get_id(), ""); }

LogCapture LogCapture::OfFile(std::string file) { return LogCapture({}, std::move(file)); }

LogCapture::LogCapture(std::thread::id thread, std::string file)
    : thread(thread), file(std::move(file)) {
  LogCaptureFilter::Add(this);
}

LogCapture::~LogCapture() { LogCaptureFilter::Remove(this); }

std::vector<base::log::LogInfo> LogCapture::Records() const {
  std::lock_guard lock(LogCaptureFilter::Mutex());
  return records;
}

std::vector<base::log::LogInfo> LogCapture::Take() {
  std::lock_guard lock(LogCaptureFilter::Mutex());
  return std::exchange(records, {});
}

std::vector<base::log::LogInfo> LogCapture::WithMessage(const std::string& text) const {
  std::lock_guard lock(LogCaptureFilter::Mutex());
  std::vector<base::log::LogInfo> found;
  for (const base::log::LogInfo& info : records) {
    if (info.message == text) found.push_back(info);
  }
  return found;
}

void LogCapture::SetOnRecord(std::function<void(const base::log::LogInfo&)> callback) {
  std::lock_guard lock(LogCaptureFilter::Mutex());
  on_record = std::move(callback);
}

bool LogCapture::Takes(const base::log::LogInfo& info) const {
  return file.empty() ? std::this_thread::get_id() == thread : info.file == file;
}

}  // namespace test_support
