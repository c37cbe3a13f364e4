/*
 * Runs looper threads for real and checks them from inside and outside. Tasks posted to a looper
 * report what they see through promises, and the test waits on the future with a time limit before
 * it reads the result. New threads follow one order at the end: terminate the looper, then join,
 * except where the destructor is under test. The wrapper test plays the host's thread itself and
 * hands the wrapper to its thread slot.
 */
#include "base/core/threading/loopers/looper_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/core/threading/loopers/message_looper_default.h"
#include "base/core/threading/loopers/message_looper_win.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "platform/com_apartment.h"
#include "platform/process.h"
#include "platform/thread_handles.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_limit.h"

namespace base::threading {
namespace {

TEST(LooperThreadTest, IsReadyWithItsLooperWhenConstructed) {
  struct Case {
    const char* name;
    bool isolate;
  };
  for (const Case& c : {Case{"lt.plain", false}, Case{"lt.isolate", true}}) {
    SCOPED_TRACE(c.name);
    LooperThreadImpl looper_thread(c.name, c.isolate);
    std::shared_ptr<Looper> looper = looper_thread.GetLooper();
    ASSERT_NE(looper, nullptr);
    EXPECT_NE(dynamic_cast<MessageLooperDefault*>(looper.get()), nullptr);
    EXPECT_STREQ(looper->GetName(), c.name);
    EXPECT_EQ(looper->IsIsolate(), c.isolate);
    EXPECT_FALSE(looper_thread.ThreadId().empty());
    EXPECT_NE(looper_thread.NativeHandle(), nullptr);
    // The task sees its own thread, entered into the apartment once.
    std::promise<std::pair<std::string, int32_t>> ran_on;
    looper->PostDelayedTask(
        [&ran_on] {
          ran_on.set_value({CurrentThreadIdText(), platform::ApartmentInitCountForTesting()});
        },
        0, FROM_HERE);
    std::future<std::pair<std::string, int32_t>> future = ran_on.get_future();
    ASSERT_TRUE(Ready(future));
    // The count of 1 comes from the looper thread itself, because the task reads it there rather
    // than on the test's thread.
    EXPECT_EQ(future.get(), std::make_pair(looper_thread.ThreadId(), 1));
    // Join waits for the thread to end, and the loop ends only once terminated, so the reverse
    // order would block.
    looper->Terminate();
    looper_thread.Join();
  }
}

TEST(LooperThreadTest, LookupsOfTheCallingThreadSeeOnlyItsOwnLooper) {
  LooperThreadImpl a("lt.a", false);
  LooperThreadImpl b("lt.b", false);
  struct Seen {
    bool current_is_a;
    bool is_current_a;
    bool is_current_b;
    bool thread_is_a;
  };
  std::promise<Seen> seen;
  std::shared_ptr<Looper> looper_a = a.GetLooper();
  std::shared_ptr<Looper> looper_b = b.GetLooper();
  looper_a->PostDelayedTask(
      [&] {
        seen.set_value({Looper::Current() == looper_a, LooperThread::IsCurrent(looper_a),
                        LooperThread::IsCurrent(looper_b), LooperThread::Current() == &a});
      },
      0, FROM_HERE);
  std::future<Seen> future = seen.get_future();
  ASSERT_TRUE(Ready(future));
  Seen on_a = future.get();
  EXPECT_TRUE(on_a.current_is_a);
  EXPECT_TRUE(on_a.is_current_a);
  EXPECT_FALSE(on_a.is_current_b);
  EXPECT_TRUE(on_a.thread_is_a);

  // A thread that is no looper thread sees the empty looper and owns none.
  EXPECT_EQ(Looper::Current(), EmptyLooper);
  EXPECT_STREQ(Looper::Current()->GetName(), "empty");
  EXPECT_EQ(LooperThread::Current(), nullptr);
  EXPECT_FALSE(LooperThread::IsCurrent(looper_a));
  // False even though Looper::Current() returns this same looper here: IsCurrent compares against
  // a looper thread, and this thread has none.
  EXPECT_FALSE(LooperThread::IsCurrent(EmptyLooper));

  for (LooperThreadImpl* t : {&a, &b}) {
    t->GetLooper()->Terminate();
    t->Join();
  }
}

TEST(LooperThreadTest, LogsItsStartWithNameAndThreadIdRunTogether) {
  // Logged on the new thread.
  auto capture = test_support::LogCapture::OfFile("looper_thread.cc");
  LooperThreadImpl looper_thread("calveroext.io", false);
  std::string expected =
      "initialize looper. looper name:calveroext.iolooper thread id:" + looper_thread.ThreadId();
  std::vector<base::log::LogInfo> records = capture.WithMessage(expected);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 6);
  EXPECT_EQ(records[0].file, "looper_thread.cc");
  // The fixed line of kLooperStarted, which stays the same wherever the logging statement moves.
  EXPECT_EQ(records[0].line, 179);
  EXPECT_EQ(records[0].function, "operator ()");
  looper_thread.GetLooper()->Terminate();
  looper_thread.Join();
}

TEST(LooperThreadTest, DestroyingAnUnjoinedLooperThreadStopsAndWaitsForIt) {
  auto looper_thread = std::make_unique<LooperThreadImpl>("lt.unjoined", false);
  // Held weakly, so that the test's own reference cannot keep the looper alive and spoil the check
  // at the end.
  std::weak_ptr<Looper> looper = looper_thread->GetLooper();
  std::promise<void> running;
  looper.lock()->PostDelayedTask([&running] { running.set_value(); }, 0, FROM_HERE);
  // Once the task has run the loop is known to be turning, so the reset below has to stop a
  // running thread.
  ASSERT_TRUE(Ready(running.get_future()));
  looper_thread.reset();
  EXPECT_TRUE(looper.expired());
}

TEST(LooperThreadTest, AWrapperServesTheCallingThreadAndItsSlotOwnsIt) {
  // A thread of its own, so that filling and clearing the slots leaves the test runner's thread
  // untouched.
  std::thread([] {
    std::shared_ptr<Looper> looper = CreatePlatformLooper("lt.main");
    ASSERT_NE(dynamic_cast<MessageLooperWin*>(looper.get()), nullptr);
    EXPECT_STREQ(looper->GetName(), "lt.main");
    std::weak_ptr<Looper> watch = looper;
    // Moving the looper in leaves watch as the test's only view of it. The raw pointer is owned by
    // nobody until SetThreadSlot takes it below.
    auto* wrapper = new LooperThreadImpl(std::move(looper));
    // Returns at once, as a wrapper has no thread to wait for; a real join here would be the
    // thread waiting for itself.
    wrapper->Join();
    EXPECT_EQ(wrapper->ThreadId(), CurrentThreadIdText());
    platform::ThreadHandle handle = wrapper->NativeHandle();
    // A pseudo-handle means whichever thread uses it, so only a duplicate names this thread from
    // elsewhere.
    EXPECT_NE(handle, platform::CurrentThreadPseudoHandle());
    EXPECT_EQ(platform::ThreadIdOfHandleForTesting(handle), platform::CurrentThreadId());
    EnsureThreadSlots();
    SetThreadSlot(kLooperThreadSlot, wrapper, DeleteLooperThread);
    EXPECT_EQ(LooperThread::Current(), wrapper);
    EXPECT_TRUE(LooperThread::IsCurrent(watch.lock()));
    // Run at once on the wrapped thread.
    bool ran = false;
    EXPECT_EQ(watch.lock()->PostOrRunTask([&ran] { ran = true; }, FROM_HERE), 0u);
    EXPECT_TRUE(ran);
    // Runs DeleteLooperThread on the wrapper, so the pointer dangles from here on; only watch and
    // the copied handle value are used below.
    ClearThreadSlots();
    EXPECT_TRUE(watch.expired());
    // Closed by the wrapper's destruction: closing it again finds nothing.
    EXPECT_FALSE(platform::CloseThreadHandle(handle));
    EXPECT_EQ(Looper::Current(), EmptyLooper);
  }).join();
}

}  // namespace
}  // namespace base::threading
