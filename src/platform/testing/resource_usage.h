// Memory use of the calling process, for benchmarks that report what a workload holds.
// Stateless; any thread.
#ifndef SRC_PLATFORM_TESTING_RESOURCE_USAGE_H_
#define SRC_PLATFORM_TESTING_RESOURCE_USAGE_H_

#include <cstdint>

namespace platform {

// Bytes of the process's memory resident now; 0 when the system does not say.
uint64_t CurrentResidentBytes();

// The most bytes the process has had resident at once; 0 when the system does not say.
uint64_t PeakResidentBytes();

// Hands the memory the allocator holds free back to the system, so that the resident size read
// next counts what is in use rather than what earlier work freed.
void ReturnFreeMemory();

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_RESOURCE_USAGE_H_
