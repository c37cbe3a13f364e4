#include "platform/thread_census.h"

#include <filesystem>
#include <iterator>
#include <system_error>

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

}  // namespace platform
