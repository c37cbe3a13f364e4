// For tests: the stack of every thread of the process, as each thread unwinds it itself when
// a signal interrupts its wait, the way a profiler or a crash reporter wakes every thread. A
// thread whose stack leads into memory that is no longer mapped does not survive this: the
// unwinder reads that memory, and the process ends there. Test code only; call it on one
// thread at a time.
#ifndef SRC_PLATFORM_TESTING_THREAD_STACKS_H_
#define SRC_PLATFORM_TESTING_THREAD_STACKS_H_

#include <cstdint>
#include <vector>

namespace platform {

struct ThreadStack {
  uint32_t thread_id = 0;
  // False when the thread did not run its handler within many seconds.
  bool answered = false;
  // Return addresses, innermost first, starting in the signal handler.
  std::vector<void*> frames;
};

// Interrupts every thread of the process except the caller, one after another, and collects
// the stack each unwinds in its signal handler. A thread that ends meanwhile is left out, and
// so is one that blocks the signal, which could never answer: run-times keep such threads of
// their own, as ThreadSanitizer does its background thread.
std::vector<ThreadStack> WalkEveryThreadsStack();

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_THREAD_STACKS_H_
