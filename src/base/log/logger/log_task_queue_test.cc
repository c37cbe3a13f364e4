#include "base/log/logger/log_task_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/native_thread_name.h"
#include "tests/support/wait_limit.h"

namespace base::log {
namespace {

// Blocks the worker inside a task until released, so that tests can queue behind it.
class Gate {
 public:
  LogTaskQueue::Task Hold() {
    return [this] {
      entered.set_value();
      release_future.wait();
    };
  }
  void WaitEntered() { entered_future.wait(); }
  // Lets the held task return; once is enough, and later calls change nothing.
  void Release() {
    std::call_once(released, [this] { release.set_value(); });
  }

 private:
  std::once_flag released;
  std::promise<void> entered;
  std::shared_future<void> entered_future = entered.get_future().share();
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
};

// A started queue whose worker is held in a task until the gate is released, at the latest
// when this goes, so that tests can queue behind it.
struct HeldQueue {
  HeldQueue() {
    const bool started = queue.Start("base.log");
    EXPECT_TRUE(started);
    // A refused hold would leave the worker free and the test's result meaningless.
    const bool held = started && queue.Post(gate.Hold());
    EXPECT_TRUE(held);
    if (held) gate.WaitEntered();
  }
  ~HeldQueue() { gate.Release(); }

  Gate gate;  // outlives the queue, whose worker may still be leaving the held task
  LogTaskQueue queue;
};

TEST(LogTaskQueueTest, RunsTasksOnceEachInListOrder) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  std::mutex mutex;
  std::vector<int> entered;  // order in which posts entered the list
  std::vector<int> ran;      // written by the worker only
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int id = t * kPerThread + i;
        // The list lock is taken inside Post; recording under our own lock around it pins
        // the order in which posts entered the list.
        std::lock_guard<std::mutex> lock(mutex);
        entered.push_back(id);
        EXPECT_TRUE(queue.Post([&ran, id] { ran.push_back(id); }));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran, entered);
}

// A post wakes the worker only when it is waiting, so every post that finds it asleep must
// reach it: round trips from several threads, each waiting for its task before the next post,
// keep catching the worker just as it goes to sleep. A lost wake-up leaves a round trip
// unanswered.
TEST(LogTaskQueueTest, PostsWakeAnIdleWorkerEveryTime) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  constexpr int kThreads = 4;
  constexpr int kRoundTrips = 500;
  std::vector<std::thread> posters;
  std::vector<int> answered(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&queue, &answered, t] {
      for (int i = 0; i < kRoundTrips; ++i) {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        ASSERT_TRUE(queue.Post([ran] { ran->set_value(); }));
        // Generous: a sleeping worker that was not woken never answers.
        ASSERT_EQ(done.wait_for(platform::kWaitLimit), std::future_status::ready);
        ++answered[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(answered, std::vector<int>(kThreads, kRoundTrips));
}

TEST(LogTaskQueueTest, StopDrainsQueuedTasksAndRefusesLaterPosts) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  Gate gate;
  std::vector<std::string> ran;
  queue.Post(gate.Hold());
  gate.WaitEntered();
  queue.Post([&ran] { ran.push_back("first"); });
  queue.Post([&ran] { ran.push_back("second"); });
  // Release the worker only once the stop has been issued, so both tasks are still queued.
  std::thread releaser([&] {
    while (queue.Post([] {})) std::this_thread::yield();
    gate.Release();
  });
  EXPECT_TRUE(queue.Stop());
  releaser.join();
  EXPECT_FALSE(queue.Post([&ran] { ran.push_back("after stop"); }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

// A post races the stop from many threads: each one that was accepted has run by the time the
// stop returns, and each later one is refused; none is left in the list for a later worker.
TEST(LogTaskQueueTest, EveryPostAcceptedWhileStoppingRunsBeforeTheStopReturns) {
  LogTaskQueue queue;
  constexpr int kRounds = 200;
  constexpr int kPosters = 16;
  // The counters of every round outlive its worker: a task that one round's stop left behind
  // would run under a later worker and count there.
  std::vector<std::atomic<int>> ran(kRounds);
  std::vector<int> accepted(kRounds, 0);
  for (size_t round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(queue.Start("base.log"));
    std::atomic<int>& round_ran = ran[round];
    std::atomic<int> round_accepted = 0;
    std::atomic<int> posting = 0;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        posting.fetch_add(1);
        while (queue.Post([&round_ran] { round_ran.fetch_add(1); })) round_accepted.fetch_add(1);
      });
    }
    // Stop while every poster is at it.
    while (posting.load() < kPosters) std::this_thread::yield();
    ASSERT_TRUE(queue.Stop());
    const int ran_at_stop = round_ran.load();
    for (std::thread& poster : posters) poster.join();
    accepted[round] = round_accepted.load();
    ASSERT_EQ(ran_at_stop, accepted[round]) << "round " << round;
  }
  // Nor does anything of theirs run under a later worker.
  ASSERT_TRUE(queue.Start("base.log"));
  EXPECT_TRUE(queue.Stop());
  for (size_t round = 0; round < kRounds; ++round) {
    EXPECT_EQ(ran[round].load(), accepted[round]) << "round " << round;
  }
}

TEST(LogTaskQueueTest, TaskPostedByATaskRunsAfterThoseAlreadyQueued) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  Gate gate;
  std::vector<std::string> ran;
  std::promise<void> done;
  queue.Post(gate.Hold());
  gate.WaitEntered();
  queue.Post([&] {
    ran.push_back("a");
    queue.Post([&] {
      ran.push_back("posted by a");
      done.set_value();
    });
  });
  queue.Post([&] { ran.push_back("b"); });
  gate.Release();
  done.get_future().wait();
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "posted by a"}));
}

TEST(LogTaskQueueTest, StopOfAnIdleWorkerEndsItAndStartRunsANewOne) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  std::promise<std::string> name;
  queue.Post([&name] { name.set_value(platform::GetNativeThreadName()); });
  EXPECT_EQ(name.get_future().get(), "base.log");
  EXPECT_TRUE(queue.Stop());
  EXPECT_FALSE(queue.Post([] {}));

  ASSERT_TRUE(queue.Start("base.log"));
  std::promise<void> ran;
  EXPECT_TRUE(queue.Post([&ran] { ran.set_value(); }));
  ran.get_future().wait();
  EXPECT_TRUE(queue.Stop());
}

TEST(LogTaskQueueTest, StopFromTheWorkerQueuesTheFinalTaskLast) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  Gate gate;
  std::vector<std::string> ran;
  std::promise<void> finished;
  queue.Post(gate.Hold());
  gate.WaitEntered();
  queue.Post([&] {
    ran.push_back("stopper");
    EXPECT_TRUE(queue.IsWorkerThread());
    EXPECT_FALSE(queue.Stop([&] {
      ran.push_back("final");
      finished.set_value();
    }));
    // Starting again from the worker itself cannot join it.
    EXPECT_FALSE(queue.Start("base.log"));
  });
  queue.Post([&] { ran.push_back("queued before the stop"); });
  gate.Release();
  finished.get_future().wait();
  EXPECT_FALSE(queue.Post([] {}));
  // The next stop from another thread joins the worker.
  EXPECT_TRUE(queue.Stop());
  EXPECT_FALSE(queue.IsWorkerThread());
  EXPECT_EQ(ran, (std::vector<std::string>{"stopper", "queued before the stop", "final"}));
}

// Entries fill the queue's memory chunk after chunk, and chunks emptied by the worker are
// used again: bursts far larger than a chunk, queued behind a held worker, each run once and
// in order, and everything they hold is released once they have run.
TEST(LogTaskQueueTest, BurstsSpanningManyChunksRunInOrderAndReleaseTheirTasks) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  auto token = std::make_shared<int>(0);
  std::vector<int> ran;  // written by the worker only
  std::vector<int> expected;
  constexpr int kBursts = 3;
  constexpr int kPerBurst = 5000;
  for (int burst = 0; burst < kBursts; ++burst) {
    Gate gate;
    ASSERT_TRUE(queue.Post(gate.Hold()));
    gate.WaitEntered();
    for (int i = 0; i < kPerBurst; ++i) {
      int id = burst * kPerBurst + i;
      expected.push_back(id);
      ASSERT_TRUE(queue.Post([&ran, id, token] { ran.push_back(id); }));
    }
    std::promise<void> drained;
    ASSERT_TRUE(queue.Post([&drained] { drained.set_value(); }));
    gate.Release();
    drained.get_future().wait();
  }
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(token.use_count(), 1);
}

// An entry that takes a kilobyte of the queue's memory, as a record with long texts does, so
// that some thousands of them reach the high-water mark.
class KilobyteEntry final : public LogTaskQueue::Entry {
 public:
  static constexpr size_t kSize = 1024;
  explicit KilobyteEntry(std::atomic<int>& ran) : ran(ran) {}
  void Run() override { ran.fetch_add(1); }

 private:
  std::atomic<int>& ran;
};

bool PostKilobyte(LogTaskQueue& queue, std::atomic<int>& ran,
                  LogTaskQueue::AtMark at_mark = LogTaskQueue::AtMark::kWait) {
  return queue.Emplace(at_mark, KilobyteEntry::kSize,
                       [&ran](void* memory) { return new (memory) KilobyteEntry(ran); });
}

constexpr int kEntriesToTheMark =
    static_cast<int>(LogTaskQueue::kHighWaterBytes / KilobyteEntry::kSize);

// An entry like KilobyteEntry that keeps the worker busy for a few microseconds, as encoding a
// record does.
class SlowKilobyteEntry final : public LogTaskQueue::Entry {
 public:
  explicit SlowKilobyteEntry(std::atomic<int>& ran) : ran(ran) {}
  void Run() override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
    while (std::chrono::steady_clock::now() < until) {
    }
    ran.fetch_add(1);
  }

 private:
  std::atomic<int>& ran;
};

bool PostSlowKilobyte(LogTaskQueue& queue, std::atomic<int>& ran, LogTaskQueue::AtMark at_mark) {
  return queue.Emplace(at_mark, KilobyteEntry::kSize,
                       [&ran](void* memory) { return new (memory) SlowKilobyteEntry(ran); });
}

// Callers stop at the high-water mark behind a held worker, and once it goes on (slower than
// they are) they are let on as it makes room: the entries waiting never pass the mark by more
// than the one each caller had already placed, and every task accepted runs once.
TEST(LogTaskQueueTest, CallersPastTheHighWaterMarkWaitUntilTheWorkerMakesRoom) {
  HeldQueue held;
  LogTaskQueue& queue = held.queue;
  Gate& gate = held.gate;
  constexpr int kPosters = 2;
  const int per_poster = kEntriesToTheMark;
  std::atomic<int> ran = 0;
  std::atomic<int> accepted = 0;
  std::atomic<int> posting = kPosters;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < per_poster; ++i) {
        accepted += PostSlowKilobyte(queue, ran, LogTaskQueue::AtMark::kWait) ? 1 : 0;
      }
      posting.fetch_sub(1);
    });
  }
  // Released as soon as a caller waits, well before the worker would count as stalled.
  ASSERT_TRUE(platform::WaitUntil([&] { return queue.RoomWaitersForTesting() > 0; }));
  size_t most_waiting = queue.QueuedBytesForTesting();
  gate.Release();
  while (posting.load() > 0) {
    most_waiting = std::max(most_waiting, queue.QueuedBytesForTesting());
    std::this_thread::yield();
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_GE(most_waiting, LogTaskQueue::kResumeBytes);
  EXPECT_LE(most_waiting, LogTaskQueue::kHighWaterBytes + kPosters * KilobyteEntry::kSize);
  EXPECT_EQ(accepted.load(), kPosters * per_poster);
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran.load(), accepted.load());
  EXPECT_EQ(queue.QueuedBytesForTesting(), 0u);
}

// Neither the worker nor a caller that the worker waits for is held at the mark: tasks on the
// worker post at once, and a caller blocked by a worker that waits for it is let go once the
// worker has made no progress for a while.
TEST(LogTaskQueueTest, TheMarkNeverHoldsTheWorkerOrACallerItWaitsFor) {
  LogTaskQueue queue;
  ASSERT_TRUE(queue.Start("base.log"));
  std::atomic<int> ran = 0;
  std::promise<void> caller_done;
  std::shared_future<void> caller_done_future = caller_done.get_future().share();
  std::promise<bool> worker_posted;
  // On the worker: fill past the mark itself, then wait for the caller below.
  ASSERT_TRUE(queue.Post([&] {
    bool all = true;
    for (int i = 0; i < kEntriesToTheMark + 100; ++i) all = PostKilobyte(queue, ran) && all;
    worker_posted.set_value(all);
    caller_done_future.wait();
  }));
  EXPECT_TRUE(worker_posted.get_future().get());
  EXPECT_GE(queue.QueuedBytesForTesting(), LogTaskQueue::kHighWaterBytes);
  std::thread caller([&] {
    EXPECT_TRUE(PostKilobyte(queue, ran));
    caller_done.set_value();
  });
  caller.join();
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran.load(), kEntriesToTheMark + 101);
}

// A worker that makes no progress at all (held here; in earnest, one that waits for a lock its
// callers hold) costs the callers one wait of about a second, not one for each record: from
// then on they go on until the worker makes progress again, and the mark holds once more.
TEST(LogTaskQueueTest, AStalledWorkerLetsCallersThroughUntilItMakesProgress) {
  HeldQueue held;
  LogTaskQueue& queue = held.queue;
  Gate& gate = held.gate;
  std::atomic<int> ran = 0;
  std::promise<void> posted;
  std::thread poster([&] {
    for (int i = 0; i < 2 * kEntriesToTheMark; ++i) EXPECT_TRUE(PostKilobyte(queue, ran));
    posted.set_value();
  });
  std::future<void> done = posted.get_future();
  EXPECT_TRUE(done.wait_for(platform::kWaitLimit) == std::future_status::ready);
  poster.join();
  EXPECT_GT(queue.QueuedBytesForTesting(), LogTaskQueue::kHighWaterBytes);
  gate.Release();
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran.load(), 2 * kEntriesToTheMark);
}

// Records must not pile up behind a worker that is stuck: past the mark they wait for room
// once, and then, while the worker still makes no progress, they are dropped and counted. Once
// it moves again the count is taken in one go, and the mark makes callers wait again.
TEST(LogTaskQueueTest, AStalledWorkerDropsRecordsPastTheMarkUntilItMovesAgain) {
  HeldQueue held;
  LogTaskQueue& queue = held.queue;
  Gate& gate = held.gate;
  constexpr int kPosters = 4;
  const int per_poster = kEntriesToTheMark;  // twice the mark in all
  std::atomic<int> ran = 0;
  std::atomic<int> accepted = 0;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < per_poster; ++i) {
        if (PostKilobyte(queue, ran, LogTaskQueue::AtMark::kWaitOrDrop)) accepted.fetch_add(1);
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  // The worker is still held, so what waits now is the most that ever waited.
  EXPECT_GE(queue.QueuedBytesForTesting(), LogTaskQueue::kHighWaterBytes);
  EXPECT_LE(queue.QueuedBytesForTesting(),
            LogTaskQueue::kHighWaterBytes + kPosters * KilobyteEntry::kSize);
  const int dropped = kPosters * per_poster - accepted.load();
  EXPECT_GT(dropped, 0);

  gate.Release();
  std::promise<uint64_t> taken;
  ASSERT_TRUE(queue.Post([&] { taken.set_value(queue.TakeDroppedCount()); }));
  std::future<uint64_t> taken_future = taken.get_future();
  ASSERT_TRUE(threading::Ready(taken_future));
  EXPECT_EQ(taken_future.get(), static_cast<uint64_t>(dropped));
  EXPECT_EQ(queue.TakeDroppedCount(), 0u);

  // A worker that moves, slower than its caller, makes records wait for room again, and
  // drops none of them.
  int slow_accepted = 0;
  for (int i = 0; i < 2 * kEntriesToTheMark; ++i) {
    slow_accepted += PostSlowKilobyte(queue, ran, LogTaskQueue::AtMark::kWaitOrDrop) ? 1 : 0;
  }
  EXPECT_EQ(slow_accepted, 2 * kEntriesToTheMark);
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(queue.TakeDroppedCount(), 0u);
  EXPECT_EQ(ran.load(), accepted.load() + slow_accepted);
  EXPECT_EQ(queue.QueuedBytesForTesting(), 0u);
}

// A task whose caller waits for it with a limit of its own passes the mark at once: it never
// spends the second that finds a held worker stalled, so a caller that waits at the mark after
// it still finds the worker not stalled, and waits.
TEST(LogTaskQueueTest, TasksQueuedWithoutAWaitPassTheMarkAtOnce) {
  HeldQueue held;
  LogTaskQueue& queue = held.queue;
  Gate& gate = held.gate;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 2 * kEntriesToTheMark; ++i) {
    ASSERT_TRUE(PostKilobyte(queue, ran, LogTaskQueue::AtMark::kQueue));
  }
  EXPECT_GT(queue.QueuedBytesForTesting(), LogTaskQueue::kHighWaterBytes);
  EXPECT_EQ(queue.RoomWaitersForTesting(), 0);
  std::thread waiter([&] { EXPECT_TRUE(PostKilobyte(queue, ran)); });
  EXPECT_TRUE(platform::WaitUntil([&] { return queue.RoomWaitersForTesting() == 1; }));
  gate.Release();
  waiter.join();
  EXPECT_TRUE(queue.Stop());
  EXPECT_EQ(ran.load(), 2 * kEntriesToTheMark + 1);
}

// A stop releases the callers waiting for room: their posts are refused, the tasks accepted
// before the stop all run, and nothing waits for ever.
TEST(LogTaskQueueTest, StopReleasesCallersWaitingForRoom) {
  HeldQueue held;
  LogTaskQueue& queue = held.queue;
  Gate& gate = held.gate;
  std::atomic<int> ran = 0;
  std::atomic<int> accepted = 0;
  std::atomic<bool> refused = false;
  std::thread poster([&] {
    while (!refused) {
      if (PostKilobyte(queue, ran)) {
        ++accepted;
      } else {
        refused = true;
      }
    }
  });
  ASSERT_TRUE(platform::WaitUntil([&] { return queue.RoomWaitersForTesting() == 1; }));
  std::thread stopper([&] { EXPECT_TRUE(queue.Stop()); });
  ASSERT_TRUE(platform::WaitUntil([&] { return refused.load(); }));
  poster.join();
  gate.Release();
  stopper.join();
  EXPECT_EQ(ran.load(), accepted.load());
}

TEST(LogTaskQueueTest, QueueThatNeverStartedDestroysItsTasksUnrun) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    LogTaskQueue queue;
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(queue.Post([&ran, token] { ran = true; }));
    }
    EXPECT_EQ(token.use_count(), 3001);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace base::log
