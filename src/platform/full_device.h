// A file whose every write fails as on a full disk, for tests of what callers do when their
// writes fail. Stateless; any thread.
#ifndef SRC_PLATFORM_FULL_DEVICE_H_
#define SRC_PLATFORM_FULL_DEVICE_H_

#include <string>

#include "platform/platform_export.h"

namespace platform {

// The path of a file that opens for appending and refuses every write with a "no space"
// error.
PLATFORM_API std::string FullDevicePath();

}  // namespace platform

#endif  // SRC_PLATFORM_FULL_DEVICE_H_
