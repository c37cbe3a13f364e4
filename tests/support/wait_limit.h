// How long a test waits for work on another thread before it counts as a failure, and a wait
// for a future with that limit.
#ifndef TESTS_SUPPORT_WAIT_LIMIT_H_
#define TESTS_SUPPORT_WAIT_LIMIT_H_

#include <chrono>
#include <future>

namespace base::threading {

// Long enough for a loaded machine under sanitizers; a wait that reaches it is a failure.
inline constexpr std::chrono::seconds kWaitLimit{30};

template <typename T>
bool Ready(const std::future<T>& future) {
  return future.wait_for(kWaitLimit) == std::future_status::ready;
}

}  // namespace base::threading

#endif  // TESTS_SUPPORT_WAIT_LIMIT_H_
