#include "base/core/threading/loopers/message_looper_default.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/message_looper_impl.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "platform/testing/resource_usage.h"
#include "tests/support/wait_limit.h"
#include "util/time.h"

namespace base::threading {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class MessageLooperDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    looper_thread = std::make_unique<LooperThreadImpl>("uvtest", false);
    looper = looper_thread->GetLooper();
    ASSERT_NE(looper, nullptr);
  }
  void TearDown() override {
    looper->Terminate();
    looper_thread->Join();
  }

  std::unique_ptr<LooperThreadImpl> looper_thread;
  std::shared_ptr<Looper> looper;
};

TEST_F(MessageLooperDefaultTest, ItsHandleIsItsEventLoop) {
  EXPECT_NE(looper->GetPlatformHandle(), nullptr);
  EXPECT_STREQ(looper->GetName(), "uvtest");
}

TEST_F(MessageLooperDefaultTest, APostFromAnotherThreadRunsOnTheLoopersThread) {
  std::promise<bool> ran;
  looper->PostDelayedTask([this, &ran] { ran.set_value(LooperThread::IsCurrent(looper)); }, 0,
                          FROM_HERE);
  std::future<bool> future = ran.get_future();
  ASSERT_TRUE(Ready(future));
  EXPECT_TRUE(future.get());
}

// Each send to the async handle is served and cleared: were a served send still taken for
// pending, a post to the idle looper would never wake it.
TEST_F(MessageLooperDefaultTest, EveryPostToTheIdleLooperFromAnotherThreadWakesIt) {
  for (int round = 0; round < 200; ++round) {
    std::promise<void> ran;
    looper->PostDelayedTask([&ran] { ran.set_value(); }, 0, FROM_HERE);
    std::future<void> future = ran.get_future();
    ASSERT_TRUE(Ready(future)) << "round " << round;
  }
}

// On its own thread the looper re-arms its timer: a message already due waits 10 ms rather
// than being run by a spinning loop, also when the posting task has run for a while, which
// leaves the loop's own idea of the time behind. The bound is a lower one, safe on a slow
// machine; it allows for the whole milliseconds of the timer and of the loop's clock.
TEST_F(MessageLooperDefaultTest, ASelfPostWithDelayZeroWaitsForTheTenMillisecondTimer) {
  for (milliseconds work : {milliseconds(0), milliseconds(30)}) {
    SCOPED_TRACE(work.count());
    std::promise<steady_clock::duration> waited;
    looper->PostDelayedTask(
        [this, &waited, work] {
          // A task that takes its time before it posts.
          std::this_thread::sleep_for(work);
          steady_clock::time_point posted = steady_clock::now();
          looper->PostDelayedTask(
              [&waited, posted] { waited.set_value(steady_clock::now() - posted); }, 0, FROM_HERE);
        },
        0, FROM_HERE);
    std::future<steady_clock::duration> future = waited.get_future();
    ASSERT_TRUE(Ready(future));
    EXPECT_GE(future.get(), milliseconds(8));
  }
}

// What fell due while a long message ran runs right after it, on the loop's next turn and
// not 10 ms later: a message that another thread posted with a delay that ends during the long
// message, and one that the long message posted to its own looper 30 ms before it ended, whose
// 10 ms are over by then. A loaded machine can hold the looper's thread up after any message,
// so each case has a few rounds to show it.
TEST_F(MessageLooperDefaultTest, WhatFellDueDuringALongMessageRunsRightAfterIt) {
  constexpr milliseconds kRightAfter(4);
  constexpr int kRounds = 5;
  for (bool own_post : {false, true}) {
    SCOPED_TRACE(own_post ? "posted by the long message" : "posted from another thread");
    steady_clock::duration soonest = std::chrono::hours(1);
    for (int round = 0; round < kRounds && soonest > kRightAfter; ++round) {
      std::promise<steady_clock::time_point> ended;
      std::promise<steady_clock::time_point> ran;
      auto record_run = [&ran] { ran.set_value(steady_clock::now()); };
      // Queued before the long message runs, so that it is not taken in at the end of its pass.
      if (!own_post) looper->PostDelayedTask(record_run, 50, FROM_HERE);
      looper->PostDelayedTask(
          [&] {
            std::this_thread::sleep_for(milliseconds(270));
            if (own_post) looper->PostDelayedTask(record_run, 0, FROM_HERE);
            std::this_thread::sleep_for(milliseconds(30));
            ended.set_value(steady_clock::now());
          },
          0, FROM_HERE);
      std::future<steady_clock::time_point> ran_at = ran.get_future();
      ASSERT_TRUE(Ready(ran_at));
      soonest = std::min(soonest, ran_at.get() - ended.get_future().get());
    }
    EXPECT_LE(soonest, kRightAfter);
  }
}

TEST_F(MessageLooperDefaultTest, DelayedMessagesRunInDueOrderAfterTheirDelay) {
  std::vector<int> order;
  std::promise<void> done;
  steady_clock::time_point start = steady_clock::now();
  steady_clock::duration last_after{};
  looper->PostDelayedTask([&order] { order.push_back(2); }, 60, FROM_HERE);
  looper->PostDelayedTask([&order] { order.push_back(1); }, 30, FROM_HERE);
  looper->PostDelayedTask(
      [&] {
        order.push_back(3);
        last_after = steady_clock::now() - start;
        done.set_value();
      },
      90, FROM_HERE);
  std::future<void> future = done.get_future();
  ASSERT_TRUE(Ready(future));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(last_after, milliseconds(89));
}

TEST_F(MessageLooperDefaultTest, TerminateEndsRunAfterTheMessagesQueuedBeforeIt) {
  // A looper terminated before its thread enters Run never runs its queue, so wait until the
  // loop is running.
  std::promise<void> running;
  looper->PostDelayedTask([&running] { running.set_value(); }, 0, FROM_HERE);
  std::future<void> started = running.get_future();
  ASSERT_TRUE(Ready(started));

  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) looper->PostDelayedTask([&ran] { ++ran; }, 0, FROM_HERE);
  looper->Terminate();
  looper_thread->Join();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(looper->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
}

// Exposes the wake-up so that a test can call it after the loop was closed, as a post that
// raced with Terminate would.
class ExposedLooper : public MessageLooperDefault {
 public:
  using MessageLooperDefault::MessageLooperDefault;
  using MessageLooperDefault::WakeUp;
};

TEST(MessageLooperDefaultCloseTest, AWakeUpAfterTheLoopClosedIsHarmless) {
  std::promise<std::shared_ptr<ExposedLooper>> made;
  std::thread runner([&made] {
    auto looper = std::make_shared<ExposedLooper>("closing", false);
    EnsureThreadSlots();
    SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(looper), DeleteLooperThread);
    made.set_value(looper);
    looper->Run();
    // Run has closed the loop; the looper's own thread arms no timer on it.
    looper->WakeUp(0);
    looper->WakeUp(INT64_MAX);
    ClearThreadSlots();
  });
  std::shared_ptr<ExposedLooper> looper = made.get_future().get();
  // Terminated from its own thread, so that the only wake-up from another thread, this post's,
  // has been served when the loop closes: nothing is pending that would let the wake-ups below
  // merge into it before they reach the closed loop.
  looper->PostDelayedTask([looper] { looper->Terminate(); }, 0, FROM_HERE);
  runner.join();
  looper->WakeUp(0);
  looper->WakeUp(INT64_MAX);
  EXPECT_EQ(looper->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
}

TEST(MessageLooperDefaultCloseTest, ALooperThatNeverRanReleasesItsLoop) {
  // The event-loop library opens descriptors for the whole process with its first loop; one
  // loop made and closed first takes them.
  uv_loop_t first;
  ASSERT_EQ(uv_loop_init(&first), 0);
  ASSERT_EQ(uv_loop_close(&first), 0);
  const size_t before = platform::OpenDescriptorCount();
  ASSERT_GT(before, 0u);

  // Made and dropped on a thread, as a looper thread that fails before Run would: it takes a
  // post, holds descriptors of its own, and gives them back with the task unrun.
  size_t while_held = 0;
  uint64_t id = 0;
  std::atomic<bool> ran = false;
  std::weak_ptr<MessageLooperDefault> gone;
  std::thread([&] {
    auto looper = std::make_shared<MessageLooperDefault>("unrun", false);
    id = looper->PostDelayedTask([&ran] { ran = true; }, 0, FROM_HERE);
    while_held = platform::OpenDescriptorCount();
    gone = looper;
  }).join();
  EXPECT_NE(id, 0u);
  EXPECT_GT(while_held, before);
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(platform::OpenDescriptorCount(), before);
}

// Many posting threads against one looper: every task runs exactly once, ids are unique, and
// the tasks one thread posts with delay 0 run in the order it posted them.
TEST(MessageLooperDefaultStressTest, EveryTaskOfManyPostersRunsOnceAndInOrder) {
  constexpr int kPosters = 8;
  constexpr int kTasksPerPoster = 100'000;
  constexpr int kTotal = kPosters * kTasksPerPoster;
  LooperThreadImpl looper_thread("uvstress", false);
  std::shared_ptr<Looper> looper = looper_thread.GetLooper();

  std::vector<std::atomic<uint8_t>> runs(kTotal);
  // Written on the looper's thread only.
  std::vector<int> last_immediate(kPosters, -1);
  std::atomic<bool> out_of_order = false;
  std::atomic<int> remaining = kTotal;
  std::promise<void> all_ran;

  std::vector<std::vector<uint64_t>> ids(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      ids[p].reserve(kTasksPerPoster);
      for (int i = 0; i < kTasksPerPoster; ++i) {
        // One in eight waits 1 or 2 ms; the rest are due at once.
        uint64_t delay = i % 8 == 0 ? 1 + (i / 8) % 2 : 0;
        ids[p].push_back(looper->PostDelayedTask(
            [&, p, i, delay] {
              runs[p * kTasksPerPoster + i].fetch_add(1);
              if (delay == 0) {
                if (i < last_immediate[p]) out_of_order = true;
                last_immediate[p] = i;
              }
              if (remaining.fetch_sub(1) == 1) all_ran.set_value();
            },
            delay, FROM_HERE));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  std::future<void> done = all_ran.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::minutes(5)), std::future_status::ready);

  EXPECT_FALSE(out_of_order);
  int wrong = 0;
  for (const std::atomic<uint8_t>& count : runs) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0);
  std::vector<uint64_t> all;
  for (const std::vector<uint64_t>& poster_ids : ids)
    all.insert(all.end(), poster_ids.begin(), poster_ids.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.back(), static_cast<uint64_t>(kTotal));

  looper->Terminate();
  looper_thread.Join();
}

// Posters, a remover and the looper's passes at once: the remover takes back some of what it
// sees posted, often while it still waits in the intake or in a staged batch. Every message
// either runs once or is removed once, never both.
TEST(MessageLooperDefaultStressTest, RemovalsRacingPostsAndPassesTakeEachMessageOnce) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 20'000;
  constexpr int kTotal = kPosters * kPerPoster;
  LooperThreadImpl looper_thread("uvremove", false);
  std::shared_ptr<Looper> looper = looper_thread.GetLooper();
  std::vector<std::atomic<uint8_t>> runs(kTotal);
  std::vector<std::atomic<uint64_t>> ids(kTotal);
  std::vector<uint8_t> removed(kTotal, 0);
  std::atomic<int> posted = 0;

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        const int n = p * kPerPoster + i;
        ids[n].store(looper->PostDelayedTask([&runs, n] { runs[n].fetch_add(1); },
                                             static_cast<uint64_t>(i % 3), FROM_HERE));
        posted.fetch_add(1);
      }
    });
  }
  std::thread remover([&] {
    int next = 0;
    while (next < kTotal) {
      for (int n = 0; n < kTotal; n += 7) {
        const uint64_t id = ids[n].load();
        if (id != 0 && !removed[n]) removed[n] = looper->RemoveMessage(id) ? 1 : 2;
      }
      next = posted.load();
    }
  });
  for (std::thread& poster : posters) poster.join();
  remover.join();
  // Whatever was not removed runs: wait for a message posted behind them all.
  std::promise<void> drained;
  looper->PostDelayedTask([&drained] { drained.set_value(); }, 5, FROM_HERE);
  ASSERT_EQ(drained.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);

  int wrong = 0;
  for (int n = 0; n < kTotal; ++n) {
    wrong += runs[n].load() + (removed[n] == 1 ? 1 : 0) != 1;
  }
  EXPECT_EQ(wrong, 0);
  looper->Terminate();
  looper_thread.Join();
}

// While it is set, the looper's clock stands still: posters stamp their messages from `instant`,
// and the looper's own thread reads a time kOrderWindowMs later, so that every message posted
// with a delay below that is due at once, and messages posted with the same delay share their
// due time exactly.
constexpr int64_t kOrderWindowMs = 10;
std::atomic<int64_t> g_order_instant = 0;
thread_local bool t_reads_looper_clock = false;

int64_t OrderTestClock() {
  const int64_t instant = g_order_instant.load(std::memory_order_relaxed);
  return t_reads_looper_clock ? instant + kOrderWindowMs * 1'000'000 : instant;
}

// Many more posting threads than cores, so that posters are preempted in the middle of their
// posts all the time, each posting a mix of delays 0, 1 and 2 ms against a clock that stands
// still. A poster preempted after its message has its id but before the looper can see it must
// not let a message with a larger id and the same or a later due time run first: checked over
// the whole run, for every pair.
TEST(MessageLooperDefaultStressTest, NoMessageOvertakesASmallerIdDueNoLaterFromAnotherPoster) {
  const int posters = std::clamp(2 * static_cast<int>(std::thread::hardware_concurrency()), 8, 64);
  constexpr int kTotal = 1'000'000;
  constexpr int kDelays = 3;
  const int per_poster = kTotal / posters;
  LooperThreadImpl looper_thread("uvorder", false);
  std::shared_ptr<Looper> looper = looper_thread.GetLooper();
  std::promise<void> marked;
  looper->PostDelayedTask(
      [&marked] {
        t_reads_looper_clock = true;
        marked.set_value();
      },
      0, FROM_HERE);
  ASSERT_TRUE(Ready(marked.get_future()));
  g_order_instant.store(util::MonotonicNowNs());
  SetLooperClockForTesting(&OrderTestClock);

  struct Ran {
    int poster;
    int index;
  };
  std::vector<Ran> run_order;  // the looper's thread only, until all have run
  run_order.reserve(static_cast<size_t>(posters * per_poster));
  std::atomic<int> remaining = posters * per_poster;
  std::promise<void> all_ran;
  std::vector<std::vector<uint64_t>> ids(static_cast<size_t>(posters),
                                         std::vector<uint64_t>(static_cast<size_t>(per_poster)));
  std::atomic<bool> go = false;
  std::atomic<int> posted = 0;
  const int kTotalX = posters * per_poster;
  constexpr int kAhead = 16;
  std::vector<std::thread> threads;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < per_poster; ++i) {
        // Kept only a little ahead of the looper, so that what a poster makes visible late
        // meets a looper that has run what came before it.
        while (posted.load() - (kTotalX - remaining.load()) > kAhead) std::this_thread::yield();
        ids[p][i] = looper->PostDelayedTask(
            [&, p, i] {
              run_order.push_back({p, i});
              if (remaining.fetch_sub(1) == 1) all_ran.set_value();
            },
            static_cast<uint64_t>((i + p) % kDelays), FROM_HERE);
        posted.fetch_add(1);
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  std::future<void> done = all_ran.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  SetLooperClockForTesting(nullptr);

  // For each message in the order they ran: the largest id that has run so far among messages
  // due no earlier than it. Larger than its own id means a message due no earlier, with a
  // larger id, ran before it.
  uint64_t largest_run[kDelays] = {};
  int overtaken = 0;
  std::string first;
  for (const Ran& ran : run_order) {
    const uint64_t id = ids[ran.poster][ran.index];
    const int delay = (ran.index + ran.poster) % kDelays;
    if (largest_run[delay] > id) {
      if (overtaken++ == 0) {
        first = "id " + std::to_string(id) + " ran after id " + std::to_string(largest_run[delay]);
      }
    }
    for (int d = 0; d <= delay; ++d) largest_run[d] = std::max(largest_run[d], id);
  }
  EXPECT_EQ(overtaken, 0) << first;
  EXPECT_EQ(run_order.size(), static_cast<size_t>(posters * per_poster));
  looper->Terminate();
  looper_thread.Join();
}

}  // namespace
}  // namespace base::threading
