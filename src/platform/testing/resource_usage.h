// What the calling process holds: its memory, for benchmarks that report what a workload
// holds, and its open descriptors, for tests that check that an object gives its own back.
// Stateless; any thread.
#ifndef SRC_PLATFORM_TESTING_RESOURCE_USAGE_H_
#define SRC_PLATFORM_TESTING_RESOURCE_USAGE_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// Bytes of the process's memory resident now; 0 when the system does not say.
uint64_t CurrentResidentBytes();

// The most bytes the process has had resident at once; 0 when the system does not say.
uint64_t PeakResidentBytes();

// Hands the memory the allocator holds free back to the system, so that the resident size read
// next counts what is in use rather than what earlier work freed.
void ReturnFreeMemory();

// The number of descriptors the process has open now; 0 when the system does not say.
size_t OpenDescriptorCount();

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_RESOURCE_USAGE_H_
