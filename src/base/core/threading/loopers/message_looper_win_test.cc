#include "base/core/threading/loopers/message_looper_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "base/log/logger/logger.h"
#include "platform/window_messages.h"
#include "tests/support/log_capture.h"

namespace base::threading {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The test's thread as the looper thread of a window looper, as the engine makes the thread
// that calls Init; the host's part, dispatching, is done by the test.
class WindowLooperTest : public testing::Test {
 protected:
  void SetUp() override { MakeCurrent("window_looper_test"); }

  void TearDown() override {
    ReleaseLooper();
    platform::SetPostMessageFailureForTesting(0);
  }

  // Ends the looper on this thread with the final pass of Run, which runs or releases what is
  // still queued, then lets the thread's slots release it.
  void ReleaseLooper() {
    looper->Run();
    looper.reset();
    ClearThreadSlots();
  }

  void MakeCurrent(const char* name) {
    looper = std::make_shared<MessageLooperWin>(name);
    EnsureThreadSlots();
    SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(looper), &DeleteLooperThread);
  }

  platform::WindowHandle Window() const {
    return platform::WindowHandle{reinterpret_cast<uintptr_t>(looper->GetPlatformHandle())};
  }

  // Takes every message now waiting for the thread without dispatching any.
  std::vector<platform::WindowMessage> TakeWaiting() {
    std::vector<platform::WindowMessage> waiting;
    platform::WindowMessage message{};
    while (platform::PeekMessage(&message, true)) waiting.push_back(message);
    return waiting;
  }

  // Posts from another thread, as the looper's other users do. The thread releases the log
  // line buffer its records leave in its slots.
  template <typename Post>
  void FromAnotherThread(Post post) {
    std::thread poster([&post] {
      post();
      ClearThreadSlots();
    });
    poster.join();
  }

  std::shared_ptr<Looper> looper;
};

TEST_F(WindowLooperTest, FivePostsLeaveOneWakeUpAndEachWakeUpRunsOneMessage) {
  std::vector<int> ran;
  FromAnotherThread([&] {
    for (int i = 0; i < 5; ++i) {
      looper->PostDelayedTask([&ran, i] { ran.push_back(i); }, 0, FROM_HERE);
    }
  });
  for (int turn = 0; turn < 5; ++turn) {
    SCOPED_TRACE(turn);
    std::vector<platform::WindowMessage> waiting = TakeWaiting();
    ASSERT_EQ(waiting.size(), 1u) << "exactly one wake-up message is pending";
    EXPECT_EQ(waiting[0].window, Window());
    EXPECT_EQ(waiting[0].message, MessageLooperWin::kWakeUpMessage);
    EXPECT_EQ(waiting[0].wparam, 0u);
    EXPECT_EQ(waiting[0].lparam, 0);
    platform::DispatchMessage(&waiting[0]);
    EXPECT_EQ(ran.size(), static_cast<size_t>(turn + 1)) << "one message per wake-up";
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(TakeWaiting().empty());
}

TEST_F(WindowLooperTest, AnEarlierDueTimeReplacesTheTimer) {
  bool far_ran = false;
  std::promise<Clock::time_point> near_ran;
  uint64_t far_id = 0;
  Clock::time_point posted_near;
  FromAnotherThread([&] {
    far_id = looper->PostDelayedTask([&far_ran] { far_ran = true; }, 60'000, FROM_HERE);
    posted_near = Clock::now();
    looper->PostDelayedTask([&near_ran] { near_ran.set_value(Clock::now()); }, 100, FROM_HERE);
  });
  ASSERT_NE(far_id, 0u);
  std::future<Clock::time_point> near = near_ran.get_future();
  // The timer of the 60-second message would hold the first one back for a minute.
  std::vector<uint32_t> seen;
  platform::WindowMessage message{};
  while (near.wait_for(milliseconds(0)) != std::future_status::ready &&
         platform::GetMessage(&message)) {
    seen.push_back(message.message);
    EXPECT_EQ(message.wparam, MessageLooperWin::kTimerId);
    platform::DispatchMessage(&message);
  }
  const Clock::time_point ran_at = near.get();
  EXPECT_GE(ran_at - posted_near, milliseconds(100));
  EXPECT_LT(ran_at - posted_near, milliseconds(30'000));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), platform::kTimerMessage);
  EXPECT_FALSE(far_ran);
  EXPECT_TRUE(looper->RemoveMessage(far_id)) << "the far message is still queued";
}

// A window looper whose wake-up a test can ask for directly, as a poster does.
class WakeUpLooper : public MessageLooperWin {
 public:
  using MessageLooperWin::MessageLooperWin;
  using MessageLooperWin::WakeUp;
};

// A poster that decided on its wake-up before another one may arm the timer after it: the
// timer of the earlier message must stay.
TEST_F(WindowLooperTest, ALaterWakeUpLeavesTheTimerOfAnEarlierMessage) {
  ReleaseLooper();
  auto wake_up_looper = std::make_shared<WakeUpLooper>("window_looper_test");
  looper = wake_up_looper;
  EnsureThreadSlots();
  SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(looper), &DeleteLooperThread);

  constexpr milliseconds kNear{100};
  constexpr milliseconds kFar{600'000};
  // What a loaded machine may add to a due time, on top of the timer's minimum period.
  constexpr milliseconds kMachineBound{10'000};
  constexpr uintptr_t kDeadlineTimer = 2;
  bool ran = false;
  const Clock::time_point posted = Clock::now();
  FromAnotherThread(
      [&] { looper->PostDelayedTask([&ran] { ran = true; }, kNear.count(), FROM_HERE); });
  const int64_t far_due =
      std::chrono::duration_cast<std::chrono::nanoseconds>((Clock::now() + kFar).time_since_epoch())
          .count();
  FromAnotherThread([&] { wake_up_looper->WakeUp(far_due); });
  // The deadline stops the wait should the near message be held back by the far timer.
  ASSERT_TRUE(platform::SetTimer(Window(), kDeadlineTimer,
                                 static_cast<uint32_t>((kNear + kMachineBound).count()), nullptr));
  platform::WindowMessage message{};
  while (!ran && platform::GetMessage(&message) && message.wparam != kDeadlineTimer) {
    platform::DispatchMessage(&message);
  }
  EXPECT_TRUE(ran);
  EXPECT_GE(Clock::now() - posted, kNear);
}

// Posters on two threads race: each decides on its wake-up under the queue lock and arms the
// timer after releasing it, so their timers may be armed in the other order. Whichever order
// they come in, no message may run later than its due time and the timer's minimum period.
TEST_F(WindowLooperTest, RacingPostsWithDifferentDelaysEachRunInTime) {
  constexpr int kRounds = 500;
  constexpr milliseconds kNear{5};
  // Far beyond any lateness allowed below, so a near message held back by its timer shows.
  constexpr milliseconds kFar{3000};
  // What a loaded machine may add to a due time, on top of the timer's minimum period.
  constexpr milliseconds kMachineBound{1000};
  const milliseconds allowed =
      kNear + milliseconds(platform::kMinimumTimerInterval) + kMachineBound;

  std::barrier round_start(3);
  std::barrier round_posted(3);
  std::atomic<bool> done = false;
  std::atomic<bool> near_ran = false;
  Clock::time_point near_posted;
  Clock::time_point near_ran_at;
  uint64_t far_id = 0;
  auto poster = [&](bool near) {
    for (;;) {
      round_start.arrive_and_wait();
      if (done.load()) break;
      if (near) {
        near_posted = Clock::now();
        looper->PostDelayedTask(
            [&] {
              near_ran_at = Clock::now();
              near_ran = true;
            },
            kNear.count(), FROM_HERE);
      } else {
        far_id = looper->PostDelayedTask([] {}, kFar.count(), FROM_HERE);
      }
      round_posted.arrive_and_wait();
    }
    ClearThreadSlots();
  };
  std::thread near_poster(poster, true);
  std::thread far_poster(poster, false);
  platform::WindowMessage message{};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    near_ran = false;
    round_start.arrive_and_wait();
    while (!near_ran && platform::GetMessage(&message)) platform::DispatchMessage(&message);
    round_posted.arrive_and_wait();
    const auto late = near_ran_at - near_posted;
    ASSERT_LE(late, allowed) << std::chrono::duration_cast<milliseconds>(late).count() << " ms";
    EXPECT_TRUE(looper->RemoveMessage(far_id));
  }
  done = true;
  round_start.arrive_and_wait();
  near_poster.join();
  far_poster.join();
}

TEST_F(WindowLooperTest, FailedWakeUpsAreLoggedAndTriedAgain) {
  struct Case {
    const char* name;
    uint32_t post_failure;    // made to fail by the layer's test switch
    const char* looper_name;  // an empty name gets no window
    uint64_t delay;
    int32_t line;
    std::string message;
  };
  const Case cases[] = {
      {"post refused", 1816, "window_looper_test", 0, 105, "PostMessage error:1816"},
      {"no window to post to", 0, "", 0, 105, "PostMessage error:" + std::to_string(EBADF)},
      {"no window for the timer", 0, "", 50, 97, "SetTimer error:" + std::to_string(EBADF)},
  };
  // Logged on the posting thread.
  auto capture = test_support::LogCapture::OfFile("message_looper_win.cc");
  bool ran = false;  // outlives every looper that may run the task
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseLooper();
    MakeCurrent(c.looper_name);
    capture.Take();
    platform::SetPostMessageFailureForTesting(c.post_failure);
    ran = false;
    FromAnotherThread([&] { looper->PostDelayedTask([&ran] { ran = true; }, c.delay, FROM_HERE); });
    platform::SetPostMessageFailureForTesting(0);
    std::vector<log::LogInfo> records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[0].line, c.line);
    EXPECT_EQ(records[0].function, "WakeUp");
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_TRUE(TakeWaiting().empty());
    EXPECT_FALSE(ran);
    if (Window() == platform::kNullWindow) continue;

    // The failed post left no wake-up counted as pending: the next post sends one.
    FromAnotherThread([&] { looper->PostDelayedTask([] {}, 0, FROM_HERE); });
    std::vector<platform::WindowMessage> waiting = TakeWaiting();
    ASSERT_EQ(waiting.size(), 1u);
    platform::DispatchMessage(&waiting[0]);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(capture.Take().empty());
  }
}

intptr_t ForeignProcedure(platform::WindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

// The looper's code is linked into this test, so its class goes under the executable's
// instance; a class of the same name there with a procedure of its own is not used.
TEST_F(WindowLooperTest, AClassOfItsNameUnderAnotherProcedureGivesNoWindowAndIsLogged) {
  constexpr char kTaken[] = "window_looper_test.taken";
  platform::WindowClass foreign{};
  foreign.size = sizeof(platform::WindowClass);
  foreign.procedure = &ForeignProcedure;
  foreign.instance = platform::ProcessInstance();
  foreign.class_name = kTaken;
  ASSERT_TRUE(platform::RegisterWindowClass(&foreign));
  auto capture = test_support::LogCapture::OfFile("message_looper_win.cc");
  ReleaseLooper();
  MakeCurrent(kTaken);
  EXPECT_EQ(Window(), platform::kNullWindow);
  std::vector<log::LogInfo> records = capture.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].message, "RegisterClass error:" + std::to_string(EBUSY));

  // A looper of a name its own code registered before gets a window of that class again.
  ReleaseLooper();
  MakeCurrent("window_looper_test");
  EXPECT_NE(Window(), platform::kNullWindow);
  EXPECT_TRUE(capture.Take().empty());
}

TEST_F(WindowLooperTest, AWakeUpWithNothingDueRunsNothingAndSetsTheTimer) {
  bool ran = false;
  looper->PostDelayedTask([&ran] { ran = true; }, 20, FROM_HERE);
  ASSERT_TRUE(platform::PostMessage(Window(), MessageLooperWin::kWakeUpMessage, 0, 0));
  std::vector<platform::WindowMessage> waiting = TakeWaiting();
  ASSERT_EQ(waiting.size(), 1u);
  platform::DispatchMessage(&waiting[0]);
  EXPECT_FALSE(ran);
  // The timer may come a fraction of a millisecond early and be set once more.
  platform::WindowMessage message{};
  while (!ran && platform::GetMessage(&message)) {
    EXPECT_EQ(message.message, platform::kTimerMessage);
    platform::DispatchMessage(&message);
  }
  EXPECT_TRUE(ran);
}

TEST_F(WindowLooperTest, DestroyingTheLooperDestroysItsWindowAndTimer) {
  looper->PostDelayedTask([] {}, 60'000, FROM_HERE);
  const platform::WindowHandle window = Window();
  ASSERT_NE(window, platform::kNullWindow);
  ReleaseLooper();
  EXPECT_FALSE(platform::KillTimer(window, MessageLooperWin::kTimerId));
  EXPECT_FALSE(platform::PostMessage(window, MessageLooperWin::kWakeUpMessage, 0, 0));
  EXPECT_EQ(platform::LastWindowError(), static_cast<uint32_t>(EBADF));
  MakeCurrent("window_looper_test");  // for TearDown
}

TEST_F(WindowLooperTest, RunReturnsAtOnceAndLeavesTheLooperTerminated) {
  bool ran = false;
  FromAnotherThread([&] { looper->PostDelayedTask([&ran] { ran = true; }, 0, FROM_HERE); });
  looper->Run();
  EXPECT_TRUE(ran) << "the final pass ran the due message";
  EXPECT_EQ(looper->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
}

}  // namespace
}  // namespace base::threading
