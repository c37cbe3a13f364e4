/*
 * Checks that the count rises by one while a thread is held on a promise, and falls back after its
 * join.
 */
#include "platform/testing/thread_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/testing/wait_limit.h"

namespace platform {
namespace {

TEST(ThreadCountTest, CountsThreadsAsTheyStartAndEnd) {
  const size_t before = BaselineThreadCount();
  ASSERT_GE(before, 1u);
  std::promise<void> started;
  std::promise<void> release;
  std::thread thread([&] {
    started.set_value();
    release.get_future().wait();
  });
  // Once started is set the thread is running, and it cannot end before release.
  started.get_future().wait();
  EXPECT_EQ(LiveThreadCount(), before + 1);
  release.set_value();
  thread.join();
  EXPECT_TRUE(LiveThreadCountComesTo(before, kWaitLimit)) << LiveThreadCount();
}

}  // namespace
}  // namespace platform
