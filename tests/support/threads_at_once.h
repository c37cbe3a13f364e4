// Calls staged on several threads at once, for tests of code that must stay sound when it is
// called so, and a word on whether the calls really overlapped. Any thread.
#ifndef TESTS_SUPPORT_THREADS_AT_ONCE_H_
#define TESTS_SUPPORT_THREADS_AT_ONCE_H_

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

// Runs call on count new threads released together; once every call has returned, runs then
// on each of those threads, one thread after another. Returns whether two or more of the calls
// were under way at the same time.
inline bool RunOnThreadsAtOnce(int count, const std::function<void()>& call,
                               const std::function<void()>& then) {
  std::latch start(count);
  std::latch called(count);
  std::mutex one_at_a_time;
  std::atomic<int> under_way = 0;
  std::atomic<bool> overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (under_way.fetch_add(1) > 0) overlapped = true;
      call();
      if (under_way.fetch_sub(1) > 1) overlapped = true;
      called.arrive_and_wait();
      std::lock_guard<std::mutex> lock(one_at_a_time);
      then();
    });
  }
  for (std::thread& thread : threads) thread.join();
  return overlapped.load();
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_THREADS_AT_ONCE_H_
