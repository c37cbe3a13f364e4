// How long a test waits for work on another thread, or for the system to settle, before it
// counts as a failure: one limit for every test, so that all of them allow a loaded machine
// under sanitizers alike.
#ifndef SRC_PLATFORM_TESTING_WAIT_LIMIT_H_
#define SRC_PLATFORM_TESTING_WAIT_LIMIT_H_

#include <chrono>

namespace platform {

// A wait that reaches it is a failure; it only delays the report of one.
inline constexpr std::chrono::seconds kWaitLimit{60};

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_WAIT_LIMIT_H_
