/*
 * Counts threads as the entries of /proc/self/task, one for each live thread. The other two
 * functions poll that count, because a joined thread may linger in it.
 */
#include "platform/testing/thread_count.h"

#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "platform/testing/wait_limit.h"

namespace platform {

size_t LiveThreadCount() {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return 0;
  size_t count = 0;
  for (auto it = tasks; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return 0;
    ++count;
  }
  return count;
}

bool LiveThreadCountComesTo(size_t expected, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (LiveThreadCount() != expected) {
    // Checked only after a look at the count, so even a limit of 0 gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t BaselineThreadCount() {
  std::promise<void> counted;
  // The helper blocks until counted is set, so the count below surely includes it: 2 with one
  // other thread, for a baseline of 1.
  std::thread helper([done = counted.get_future()] { done.wait(); });
  const size_t with_helper = LiveThreadCount();
  counted.set_value();
  helper.join();
  // Without this, 0 - 1 would wrap around to the largest size_t.
  if (with_helper == 0) return 0;
  // As long as a test would wait for threads it joined to leave the count.
  return LiveThreadCountComesTo(with_helper - 1, kWaitLimit) ? with_helper - 1 : 0;
}

}  // namespace platform
