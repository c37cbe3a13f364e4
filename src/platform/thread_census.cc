#include "platform/thread_census.h"

#include <dlfcn.h>
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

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

}  // namespace platform
