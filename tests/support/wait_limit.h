// The tests' wait limit where the threading tests name it, and a wait for a future with that
// limit.
#ifndef TESTS_SUPPORT_WAIT_LIMIT_H_
#define TESTS_SUPPORT_WAIT_LIMIT_H_

#include <future>

#include "platform/testing/wait_limit.h"

namespace base::threading {

using platform::kWaitLimit;

template <typename T>
bool Ready(const std::future<T>& future) {
  return future.wait_for(kWaitLimit) == std::future_status::ready;
}

}  // namespace base::threading

#endif  // TESTS_SUPPORT_WAIT_LIMIT_H_
