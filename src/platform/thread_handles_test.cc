/*
 * Checks the life of a duplicated handle, from its making on another thread to a second close, and
 * the values that cannot be closed.
 */
#include "platform/thread_handles.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/process.h"

namespace platform {
namespace {

TEST(ThreadHandlesTest, ADuplicateNamesItsThreadUntilClosedExactlyOnce) {
  // The async policy forces a new thread, so the id recorded differs from that of the thread
  // making the checks.
  std::future<std::pair<ThreadHandle, uint32_t>> made = std::async(std::launch::async, [] {
    return std::make_pair(DuplicateCurrentThreadHandle(), CurrentThreadId());
  });
  auto [handle, id] = made.get();
  ASSERT_NE(handle, nullptr);
  // Still names its thread from here, after that thread has ended.
  EXPECT_EQ(ThreadIdOfHandleForTesting(handle), id);
  EXPECT_TRUE(CloseThreadHandle(handle));
  // The first close removed the table entry, so this one finds nothing and frees nothing twice.
  EXPECT_FALSE(CloseThreadHandle(handle));
  EXPECT_EQ(ThreadIdOfHandleForTesting(handle), 0u);
}

TEST(ThreadHandlesTest, ThePseudoHandleNamesTheCallerAndIsNeverClosed) {
  ThreadHandle pseudo = CurrentThreadPseudoHandle();
  EXPECT_EQ(ThreadIdOfHandleForTesting(pseudo), CurrentThreadId());
  // None of these three values is in the table of open duplicates.
  EXPECT_FALSE(CloseThreadHandle(pseudo));
  EXPECT_FALSE(CloseThreadHandle(kInvalidThreadHandle));
  EXPECT_FALSE(CloseThreadHandle(nullptr));
}

}  // namespace
}  // namespace platform
