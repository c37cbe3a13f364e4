/*
 * Changes only the soft limit, so a later call can raise it again.
 */
#include "platform/testing/file_size_limit.h"

#include <signal.h>
#include <sys/resource.h>

namespace platform {

bool SetFileSizeLimit(uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes == UINT64_MAX ? limit.rlim_max : static_cast<rlim_t>(bytes);
  // The kernel rejects a soft limit above the hard one, so larger requests are clamped.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
  }
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace platform
