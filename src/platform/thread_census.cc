#include "platform/thread_census.h"

#include <filesystem>
#include <iterator>
#include <system_error>
#include <thread>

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
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace platform
