/*
 * Takes the process's figures from procfs, getrusage and the allocator, and keeps no state between
 * calls. The functions that return a figure turn a failed open or query into 0.
 */
#include "platform/testing/resource_usage.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

uint64_t CurrentResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  // The first two fields of statm are the total and the resident size, both in pages: 512 resident
  // pages of 4096 bytes give 2097152.
  int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

uint64_t PeakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // the kernel counts kilobytes
}

// A pad of 0 asks malloc to keep no spare space at the top of the heap.
void ReturnFreeMemory() { malloc_trim(0); }

size_t OpenDescriptorCount() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) return 0;
  size_t count = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return 0;
    ++count;
  }
  // The listing's own descriptor, open while it was read, is not the caller's.
  return count > 0 ? count - 1 : 0;
}

}  // namespace platform
