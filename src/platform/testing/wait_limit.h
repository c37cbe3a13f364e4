// How long a test waits for work on another thread, or for the system to settle, before it
// counts as a failure: one limit for every test, so that all of them allow a loaded machine
// under sanitizers alike.
#ifndef SRC_PLATFORM_TESTING_WAIT_LIMIT_H_
#define SRC_PLATFORM_TESTING_WAIT_LIMIT_H_

#include <chrono>
#include <thread>

namespace platform {

// A wait that reaches it is a failure; it only delays the report of one.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Looks at done a millisecond apart until it holds or the limit has passed; returns whether it
// holds. For what no signal tells of, as another thread's state as the system shows it.
template <typename Done>
bool WaitUntil(Done done) {
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_WAIT_LIMIT_H_
