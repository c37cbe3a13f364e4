// A file system of a few hundred kilobytes mounted over a directory, so that a test can fill
// it and see what its writers do on a full disk. The mount is private to the calling process:
// it first gets a mount namespace of its own (and a user namespace when it is not root), which
// the system allows only a process with one thread, so a test calls it in a fresh
// ChildProcess. The mount ends with that process. Test code only: part of
// marlo_platform_testing.
#ifndef SRC_PLATFORM_TESTING_SMALL_FILE_SYSTEM_H_
#define SRC_PLATFORM_TESTING_SMALL_FILE_SYSTEM_H_

#include <cstdint>
#include <string>

namespace platform {

// Mounts an empty tmpfs of bytes (rounded up to whole pages) over the existing directory dir.
// Returns false, with *why saying what the system refused, when the process may not.
bool MountSmallFileSystem(const std::string& dir, uint64_t bytes, std::string* why);

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_SMALL_FILE_SYSTEM_H_
