/*
 * Checks which looper CreatePlatformLooper makes for each setting of the hooks, when a strategy is
 * released, and which wake-ups posts ask of it. Recording strategies stand in for a host's loop:
 * they note calls and return at once, so no message is run by them. Tests that go through the
 * hooks read the results from g_hooks, which SetUp resets; the others call SetStrategy with a
 * releaser of their own.
 */
#include "base/core/threading/loopers/message_looper_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/message_looper_win.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "util/time.h"

namespace base::threading {
namespace {

// A strategy that records each call; WakeUp may come from any thread.
class RecordingStrategy : public PlatformLooperStrategy {
 public:
  void* GetPlatformHandle() override {
    Record("GetPlatformHandle");
    return this;
  }
  void RunPlatformLoop() override { Record("RunPlatformLoop"); }
  void StopPlatformLoop() override { Record("StopPlatformLoop"); }
  int32_t ClosePlatformLoop() override {
    Record("ClosePlatformLoop");
    return -7;
  }
  void WakeUp(int64_t due) override {
    // The call is appended here and not through Record, which would lock the same non-recursive
    // mutex a second time.
    std::lock_guard lock(mutex);
    calls.push_back("WakeUp");
    wake_ups.push_back(due);
  }

  // Gives a copy taken under the lock, so a test can compare it while other threads go on
  // recording.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<int64_t> WakeUps() {
    std::lock_guard lock(mutex);
    return wake_ups;
  }

 private:
  void Record(const char* call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }

  std::mutex mutex;
  std::vector<std::string> calls;  // under mutex
  std::vector<int64_t> wake_ups;   // under mutex
};

// The hooks' record, for the whole process; the hooks are plain functions.
struct HookLog {
  int made = 0;
  // Kept as addresses to compare only; the strategies they name are already deleted.
  std::vector<PlatformLooperStrategy*> released;
  RecordingStrategy* last = nullptr;
};
HookLog g_hooks;

PlatformLooperStrategy* MakeRecordingStrategy() {
  ++g_hooks.made;
  g_hooks.last = new RecordingStrategy;
  return g_hooks.last;
}

void ReleaseStrategy(PlatformLooperStrategy* strategy) {
  g_hooks.released.push_back(strategy);
  delete strategy;
}

PlatformLooperStrategy* MakeNoStrategy() {
  // Counted although nothing is made, so a test can tell a factory that failed from one that was
  // not asked.
  ++g_hooks.made;
  return nullptr;
}

class PlatformLooperTest : public testing::Test {
 protected:
  void SetUp() override { g_hooks = {}; }
  void TearDown() override {
    ClearThreadSlots();  // the log line buffer of records the tests cause
    // Back to null, as at load, so a later test in the process does not get this one's strategies.
    PlatformLooperStrategyFactory = nullptr;
    PlatformLooperStrategyReleaser = nullptr;
  }
};

TEST_F(PlatformLooperTest, WithoutAStrategyTheHostThreadGetsAWindowLooper) {
  struct Case {
    const char* name;
    PlatformLooperStrategyFactoryFunction factory;
    PlatformLooperStrategyReleaserFunction releaser;
    int made;  // calls of the factory hook
  };
  const Case cases[] = {
      {"neither hook", nullptr, nullptr, 0},
      {"factory only", &MakeRecordingStrategy, nullptr, 0},
      {"releaser only", nullptr, &ReleaseStrategy, 0},
      {"a factory without strategy", &MakeNoStrategy, &ReleaseStrategy, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the test, not for each row, so the record restarts here. In the last row
    // the factory is called once and gives null: made is 1, and there is nothing to release.
    g_hooks = {};
    PlatformLooperStrategyFactory = c.factory;
    PlatformLooperStrategyReleaser = c.releaser;
    std::shared_ptr<Looper> looper = CreatePlatformLooper("platform_looper_test.main");
    EXPECT_NE(dynamic_cast<MessageLooperWin*>(looper.get()), nullptr);
    EXPECT_STREQ(looper->GetName(), "platform_looper_test.main");
    EXPECT_EQ(g_hooks.made, c.made);
    EXPECT_TRUE(g_hooks.released.empty());
  }
}

TEST_F(PlatformLooperTest, BothHooksMakeOneStrategyReleasedOnlyWithTheLooper) {
  PlatformLooperStrategyFactory = &MakeRecordingStrategy;
  PlatformLooperStrategyReleaser = &ReleaseStrategy;
  std::shared_ptr<Looper> looper = CreatePlatformLooper("platform_looper_test.main");
  EXPECT_NE(dynamic_cast<MessageLooperPlatform*>(looper.get()), nullptr);
  EXPECT_STREQ(looper->GetName(), "platform_looper_test.main");
  EXPECT_FALSE(looper->IsIsolate());
  EXPECT_EQ(g_hooks.made, 1);
  EXPECT_TRUE(g_hooks.released.empty()) << "creation releases nothing";
  PlatformLooperStrategy* strategy = g_hooks.last;
  // The recording strategy gives its own address as its handle, so equality shows that the looper
  // holds the one the factory made.
  EXPECT_EQ(looper->GetPlatformHandle(), strategy);
  looper.reset();
  // Comparing the whole list also catches a second release of the same strategy.
  EXPECT_EQ(g_hooks.released, (std::vector<PlatformLooperStrategy*>{strategy}));
}

TEST_F(PlatformLooperTest, ANewStrategyReleasesTheOldOneFirst) {
  auto looper = std::make_shared<MessageLooperPlatform>("platform_looper_test");
  auto* first = new RecordingStrategy;
  auto* second = new RecordingStrategy;
  std::vector<std::string> released;
  looper->SetStrategy(first, [&released](PlatformLooperStrategy* s) {
    released.push_back("first");
    delete s;
  });
  looper->SetStrategy(second, [&released](PlatformLooperStrategy* s) {
    released.push_back("second");
    delete s;
  });
  EXPECT_EQ(released, (std::vector<std::string>{"first"}));
  EXPECT_EQ(looper->GetPlatformHandle(), second);
  // Destroyed here and not at the end of the scope: released is declared after looper, so it would
  // be gone before the second releaser appends to it.
  looper.reset();
  EXPECT_EQ(released, (std::vector<std::string>{"first", "second"}));
}

TEST_F(PlatformLooperTest, APostFromAnotherThreadWakesTheStrategyOnceWithItsDueTime) {
  auto looper = std::make_shared<MessageLooperPlatform>("platform_looper_test");
  auto* strategy = new RecordingStrategy;
  looper->SetStrategy(strategy, [](PlatformLooperStrategy* s) { delete s; });
  int64_t before = 0;
  int64_t after = 0;
  std::thread poster([&] {
    // The two clock readings enclose the moment of the post, so the due time is checked without a
    // guessed tolerance. With before at 5'000'000 ns and after at 5'040'000, the wake-up must lie
    // between 255'000'000 and 255'040'000.
    before = util::MonotonicNowNs();
    looper->PostDelayedTask([] {}, 250, FROM_HERE);
    after = util::MonotonicNowNs();
  });
  // The join also makes the plain variables written by the poster safe to read here.
  poster.join();
  std::vector<int64_t> wake_ups = strategy->WakeUps();
  ASSERT_EQ(wake_ups.size(), 1u);
  EXPECT_GE(wake_ups[0], before + 250'000'000);
  EXPECT_LE(wake_ups[0], after + 250'000'000);
}

// A strategy whose every WakeUp replaces the one still pending, as one timer set again would;
// the looper's contract allows it.
class ReplacingStrategy : public RecordingStrategy {
 public:
  void WakeUp(int64_t due) override {
    RecordingStrategy::WakeUp(due);
    // Stored without comparing, so a later due time overwrites an earlier one and the loss shows
    // in pending.
    pending.store(due);
  }
  // The maximum stands for no wake-up asked for; it fails any check against an upper bound.
  std::atomic<int64_t> pending = std::numeric_limits<int64_t>::max();
};

// A message posted from another thread waits in the looper's intake, its wake-up asked for; a
// post from the looper's own thread that comes after it must not replace that wake-up with a
// later one, whether the other message is due already or later.
TEST_F(PlatformLooperTest, APostOfItsOwnThreadKeepsTheWakeUpOfAnotherThreadsPost) {
  struct Case {
    const char* what;
    uint64_t other_delay_ms;
  };
  const Case cases[] = {
      {"the other thread's message due in 100 ms", 100},
      {"the other thread's message due at once", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto looper = std::make_shared<MessageLooperPlatform>("platform_looper_test");
    auto* strategy = new ReplacingStrategy;
    looper->SetStrategy(strategy, [](PlatformLooperStrategy* s) { delete s; });
    EnsureThreadSlots();
    // Makes the test's thread the looper's own, so the post further down counts as its own and the
    // one from the other thread does not.
    SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(looper), DeleteLooperThread);
    int64_t other_due_by = 0;
    std::thread other([&] {
      ASSERT_NE(looper->PostDelayedTask([] {}, c.other_delay_ms, FROM_HERE), 0u);
      // Read after the post, so it is no earlier than the message's due time: for the 100 ms row,
      // the time now plus 100'000'000 ns.
      other_due_by = util::MonotonicNowNs() + static_cast<int64_t>(c.other_delay_ms) * 1'000'000;
    });
    other.join();
    ASSERT_EQ(strategy->WakeUps().size(), 1u);
    // Due in an hour, far later than the other message in both rows. Were its wake-up to replace
    // the pending one, pending would lie about 3'600 s ahead and fail the check below.
    ASSERT_NE(looper->PostDelayedTask([] {}, 3'600'000, FROM_HERE), 0u);
    EXPECT_LE(strategy->pending.load(), other_due_by);
    // Empties the slot before the next row puts its own looper there.
    ClearThreadSlots();
  }
}

TEST_F(PlatformLooperTest, RunForwardsToTheStrategyLoop) {
  auto looper = std::make_shared<MessageLooperPlatform>("platform_looper_test");
  auto* strategy = new RecordingStrategy;
  looper->SetStrategy(strategy, [](PlatformLooperStrategy* s) { delete s; });
  // Returns because the recorded loop does not block; a real strategy would stay in it until
  // stopped.
  looper->Run();
  // The calls are compared before the handle is asked for, which would add an entry of its own.
  // Closing the loop does not release the strategy, so the looper still gives its handle
  // afterwards.
  EXPECT_EQ(strategy->Calls(), (std::vector<std::string>{"RunPlatformLoop", "ClosePlatformLoop"}));
  EXPECT_EQ(looper->GetPlatformHandle(), strategy);
}

}  // namespace
}  // namespace base::threading
