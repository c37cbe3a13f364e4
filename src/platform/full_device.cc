/*
 * Returns the Linux device node whose writes fail with ENOSPC.
 */
#include "platform/full_device.h"

namespace platform {

std::string FullDevicePath() { return "/dev/full"; }

}  // namespace platform
