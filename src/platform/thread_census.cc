#include "platform/thread_census.h"

#include <dlfcn.h>
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

bool AnyThreadWaitsOnModuleData(const void* address) {
  Dl_info module;
  if (address == nullptr || dladdr(address, &module) == 0) return false;
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return false;
  for (auto it = tasks; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return false;
    // The system call a thread is blocked in, and its first argument: for a futex, the
    // address of the word it waits on.
    std::ifstream file(it->path() / "syscall");
    long number = -1;
    uintptr_t word = 0;
    if (!(file >> number >> std::hex >> word) || number != SYS_futex) continue;
    Dl_info holder;
    if (dladdr(reinterpret_cast<const void*>(word), &holder) != 0 &&
        holder.dli_fbase == module.dli_fbase) {
      return true;
    }
  }
  return false;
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
