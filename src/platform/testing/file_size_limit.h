// A limit on the size of the files this process writes (RLIMIT_FSIZE), for tests of what
// writers do when writes fail where no file system can be made full: a write that would pass
// the limit fails with EFBIG, growing a file past it fails alike, and SIGXFSZ, which would end
// the process, is ignored. Test code only: part of marlo_platform_testing.
#ifndef SRC_PLATFORM_TESTING_FILE_SIZE_LIMIT_H_
#define SRC_PLATFORM_TESTING_FILE_SIZE_LIMIT_H_

#include <cstdint>

namespace platform {

// Sets the limit to bytes; UINT64_MAX lifts it (up to what the system allows the process).
// Returns false when the system refuses.
bool SetFileSizeLimit(uint64_t bytes);

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_FILE_SIZE_LIMIT_H_
