/*
 * Starts real threads through Thread::Create and checks what their entries observe and when Join
 * or destruction returns. Entries report through promises and atomics captured by reference, so
 * each of these is declared before its thread and outlives it, as the thread's destructor joins.
 */
#include "base/core/threading/loopers/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/testing/native_thread_name.h"
#include "tests/support/wait_limit.h"

namespace base::threading {
namespace {

TEST(ThreadTest, HandsTheEntryExactlyItsDataPointer) {
  int target = 0;
  for (void* data : {static_cast<void*>(nullptr), static_cast<void*>(&target)}) {
    std::promise<void*> seen;
    auto thread = Thread::Create([&seen](void* got) { seen.set_value(got); }, data, "thr.data");
    // The entry may already have run by now; the promise's shared state keeps the value for a
    // future taken later.
    std::future<void*> future = seen.get_future();
    ASSERT_TRUE(Ready(future));
    EXPECT_EQ(future.get(), data);
  }
}

TEST(ThreadTest, NamesItsThreadBeforeTheEntryRunsUnlessTheNameIsEmpty) {
  struct Case {
    std::string name;
    bool named;
  };
  const Case cases[] = {{"thr.named", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = platform::GetNativeThreadName();
    std::promise<std::string> seen;
    auto thread = Thread::Create(
        [&seen](void*) { seen.set_value(platform::GetNativeThreadName()); }, nullptr, c.name);
    std::future<std::string> future = seen.get_future();
    ASSERT_TRUE(Ready(future));
    // An unnamed thread inherits its creator's name.
    EXPECT_EQ(future.get(), c.named ? c.name : before);
  }
}

TEST(ThreadTest, JoinWaitsOnceThenAnswersAtOnce) {
  std::atomic<bool> finished = false;
  auto thread = Thread::Create([&finished](void*) { finished = true; }, nullptr, "thr.join");
  EXPECT_NE(thread->NativeHandle(), nullptr);
  EXPECT_TRUE(thread->Join());
  EXPECT_TRUE(finished);
  EXPECT_EQ(thread->NativeHandle(), nullptr);
  // Answered from the joined flag, without a second join in the library.
  EXPECT_TRUE(thread->Join());
  // Destroying a joined thread does not wait again.
  thread.reset();
}

TEST(ThreadTest, DestroyingAnUnjoinedThreadWaitsForItsEntry) {
  std::promise<void> release;
  // A shared_future because std::function needs a copyable callable, and a plain std::future can
  // only be moved.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished = false;
  auto thread = Thread::Create(
      [released, &finished](void*) {
        released.wait();
        finished = true;
      },
      nullptr, "thr.unjoined");
  // The reset below blocks until the entry returns, and the entry waits for this release, so
  // another thread has to set it.
  std::thread releaser([&release] { release.set_value(); });
  thread.reset();
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(ThreadTest, CurrentThreadIdTextIsThePlainDecimalId) {
  for (int i = 0; i < 2; ++i) {
    // Both forms of the id are read on the same new thread, so they must agree.
    auto text = std::async(std::launch::async, [] {
      return std::make_pair(CurrentThreadIdText(), platform::CurrentThreadId());
    });
    auto [id_text, id] = text.get();
    EXPECT_EQ(id_text, std::to_string(id));
    EXPECT_NE(id_text.front(), '0');
  }
}

}  // namespace
}  // namespace base::threading
