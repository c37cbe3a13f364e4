#include "base/core/threading/loopers/message_looper_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_watchdog.h"
#include "tests/support/wait_limit.h"
#include "util/time.h"

namespace base::threading {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr uint64_t kHourMs = 3'600'000;

// Returns once the steady clock has moved past every due time handed out so far, so that
// messages posted with delay 0 are strictly due. A wait on the clock itself, not a sleep.
void LetClockAdvance() {
  int64_t start = util::MonotonicNowNs();
  while (util::MonotonicNowNs() <= start) {
  }
}

// A looper whose platform part only records: every wake-up it is asked for, and the calls of
// its loop operations. The test thread drives it by calling RunDueMessages.
class RecordingLooper : public MessageLooperImpl {
 public:
  explicit RecordingLooper(bool isolate = false) : MessageLooperImpl("recording", isolate) {}

  void* GetPlatformHandle() override { return nullptr; }

  std::vector<int64_t> WakeUps() {
    std::lock_guard<std::mutex> lock(mutex);
    return wake_ups;
  }
  void ClearWakeUps() {
    std::lock_guard<std::mutex> lock(mutex);
    wake_ups.clear();
  }

  int loop_runs = 0;
  int stops = 0;
  int closes = 0;
  // What its wake-up for a due time already passed waits, as the event loop's timer waits 10
  // ms; none unless a test sets it.
  int64_t overdue_wait = 0;

 protected:
  int64_t OverdueWakeUpWait() const override { return overdue_wait; }
  void WakeUp(int64_t due) override {
    std::lock_guard<std::mutex> lock(mutex);
    wake_ups.push_back(due);
  }
  void RunPlatformLoop() override { ++loop_runs; }
  void StopPlatformLoop() override { ++stops; }
  int32_t ClosePlatformLoop() override {
    ++closes;
    return 0;
  }

 private:
  std::mutex mutex;
  std::vector<int64_t> wake_ups;
};

// The test thread is the looper's own thread: it is registered as its looper thread.
class MessageLooperImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    looper = std::make_shared<RecordingLooper>();
    EnsureThreadSlots();
    SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(looper), DeleteLooperThread);
  }
  void TearDown() override { ClearThreadSlots(); }

  // Posts from a thread that is not the looper's.
  template <typename F>
  auto FromOtherThread(F f) {
    return std::async(std::launch::async, f).get();
  }

  std::shared_ptr<RecordingLooper> looper;
};

TEST_F(MessageLooperImplTest, IdsCountAcceptedPostsOnly) {
  EXPECT_EQ(looper->PostDelayedTask([] {}, 0, FROM_HERE), 1u);
  EXPECT_EQ(looper->PostMsg(std::make_shared<RunnableMessageImpl>([] {}, FROM_HERE), -1), 0u);
  EXPECT_EQ(looper->PostDelayedTask([] {}, std::numeric_limits<uint64_t>::max(), FROM_HERE), 0u);
  EXPECT_EQ(looper->PostMsg(nullptr, 0), 0u);
  EXPECT_EQ(looper->PostDelayedTask([] {}, 5, FROM_HERE), 2u);
  EXPECT_EQ(FromOtherThread([this] { return looper->PostDelayedTask([] {}, 0, FROM_HERE); }), 3u);
}

TEST_F(MessageLooperImplTest, RefusesANullMessageAndSaysWhere) {
  auto capture = test_support::LogCapture::OfThisThread();
  EXPECT_EQ(looper->PostMsg(nullptr, 0), 0u);
  std::vector<base::log::LogInfo> records = capture.WithMessage("PostMsg: null message");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file, "message_looper_impl.cc");
  EXPECT_EQ(records[0].line, 103);
  EXPECT_EQ(records[0].function, "PostMsg");
  EXPECT_EQ(records[0].level, 1);
}

TEST_F(MessageLooperImplTest, RefusesDelaysThatPutTheDueTimeBeforeNow) {
  auto capture = test_support::LogCapture::OfThisThread();
  for (int64_t delay :
       {int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(delay);
    bool ran = false;
    EXPECT_EQ(looper->PostMsg(
                  std::make_shared<RunnableMessageImpl>([&ran] { ran = true; }, FROM_HERE), delay),
              0u);
    LetClockAdvance();
    looper->RunDueMessages();
    EXPECT_FALSE(ran);
  }
  std::vector<base::log::LogInfo> records = capture.WithMessage("Bad delay_time, please check!");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].file, "message_looper_impl.cc");
  EXPECT_EQ(records[0].line, 151);
  EXPECT_EQ(records[0].function, "PostMsg");
  EXPECT_EQ(records[0].level, 1);
}

TEST(MessageKeyTest, OrdersByDueTimeThenById) {
  struct Case {
    MessageKey a;
    MessageKey b;
    bool a_first;
  };
  const Case cases[] = {
      {{2, 10}, {1, 20}, true},   // earlier due wins over a smaller id
      {{1, 10}, {2, 10}, true},   // equal due: smaller id first
      {{2, 10}, {1, 10}, false},  //
      {{1, -5}, {2, 3}, true},    // due times compare signed
      {{1, 7}, {1, 7}, false},    // a key does not come before itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a < c.b, c.a_first)
        << c.a.id << "@" << c.a.due << " vs " << c.b.id << "@" << c.b.due;
  }
}

// Messages that really share a due time run in the order of their ids, however they came to
// it and whichever way they came in: on the looper's own thread into the queue, from another
// thread through the intake, ahead of a later message or behind it. The looper's clock is held
// still for the test, so that a post's due time is exactly the instant plus its delay.
TEST_F(MessageLooperImplTest, MessagesDueTogetherRunInPostingOrder) {
  static std::atomic<int64_t> instant;
  instant.store(util::MonotonicNowNs());
  SetLooperClockForTesting([] { return instant.load(); });
  std::vector<int> order;
  auto record = [&order](int n) { return [&order, n] { order.push_back(n); }; };
  // 0 is due last; 1 to 4 share a due time 10 ms from the first instant, and come before 0.
  looper->PostDelayedTask(record(0), 20, FROM_HERE);
  looper->PostDelayedTask(record(1), 10, FROM_HERE);
  FromOtherThread([&] { return looper->PostDelayedTask(record(2), 10, FROM_HERE); });
  // 5 ms later, a delay of 5 comes to the same due time.
  instant.fetch_add(5 * kMs);
  looper->PostDelayedTask(record(3), 5, FROM_HERE);
  FromOtherThread([&] { return looper->PostDelayedTask(record(4), 5, FROM_HERE); });
  instant.fetch_add(5 * kMs + 1);
  looper->RunDueMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  instant.fetch_add(10 * kMs);
  looper->RunDueMessages();
  SetLooperClockForTesting(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
}

// On the looper's own thread the wake-up is decided from the queue as it was before the post.
TEST_F(MessageLooperImplTest, WakesOnlyForAnIdleQueueANewEarliestOrAnOverdueEarliest) {
  enum class Wake { kNone, kAtNewDue, kAtFirstDue };
  struct Case {
    const char* what;
    std::optional<uint64_t> queued_delay_ms;
    uint64_t delay_ms;
    Wake wake;
  };
  const Case cases[] = {
      {"idle queue", std::nullopt, 1000, Wake::kAtNewDue},
      {"idle queue, delay 0", std::nullopt, 0, Wake::kAtNewDue},
      {"earlier than the first", kHourMs, 1000, Wake::kAtNewDue},
      {"behind a first that is not yet due", 1000, 2000, Wake::kNone},
      {"same delay behind a first that is not yet due", 1000, 1000, Wake::kNone},
      {"behind an overdue first", 0, kHourMs, Wake::kAtFirstDue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = std::make_shared<RecordingLooper>();
    SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(fresh), DeleteLooperThread);
    int64_t first_low = 0, first_high = 0;
    if (c.queued_delay_ms) {
      first_low = util::MonotonicNowNs() + static_cast<int64_t>(*c.queued_delay_ms) * kMs;
      fresh->PostDelayedTask([] {}, *c.queued_delay_ms, FROM_HERE);
      first_high = util::MonotonicNowNs() + static_cast<int64_t>(*c.queued_delay_ms) * kMs;
      LetClockAdvance();
    }
    fresh->ClearWakeUps();
    int64_t low = util::MonotonicNowNs() + static_cast<int64_t>(c.delay_ms) * kMs;
    ASSERT_NE(fresh->PostDelayedTask([] {}, c.delay_ms, FROM_HERE), 0u);
    int64_t high = util::MonotonicNowNs() + static_cast<int64_t>(c.delay_ms) * kMs;
    std::vector<int64_t> wake_ups = fresh->WakeUps();
    switch (c.wake) {
      case Wake::kNone:
        EXPECT_TRUE(wake_ups.empty());
        break;
      case Wake::kAtNewDue:
        ASSERT_EQ(wake_ups.size(), 1u);
        EXPECT_GE(wake_ups[0], low);
        EXPECT_LE(wake_ups[0], high);
        break;
      case Wake::kAtFirstDue:
        ASSERT_EQ(wake_ups.size(), 1u);
        EXPECT_GE(wake_ups[0], first_low);
        EXPECT_LE(wake_ups[0], first_high);
        break;
    }
  }
}

// From other threads the looper is woken only when it may be asleep past the new due time:
// once idle, and again only for a message due before the wake-up already asked for. A pass
// takes in what they posted and publishes the wake-up it arranges.
TEST_F(MessageLooperImplTest, PostsFromOtherThreadsWakeOnlyForAnEarlierDueTime) {
  auto post = [this](uint64_t delay_ms) {
    return FromOtherThread([this, delay_ms] {
      return looper->PostDelayedTask([] {}, delay_ms, FROM_HERE);
    });
  };
  looper->ClearWakeUps();
  ASSERT_NE(post(kHourMs), 0u);
  EXPECT_EQ(looper->WakeUps().size(), 1u) << "an idle looper is woken";
  ASSERT_NE(post(2 * kHourMs), 0u);
  ASSERT_NE(post(kHourMs), 0u);
  EXPECT_EQ(looper->WakeUps().size(), 1u) << "behind the wake-up asked for: no new one";
  int64_t low = util::MonotonicNowNs() + 1000 * kMs;
  ASSERT_NE(post(1000), 0u);
  ASSERT_EQ(looper->WakeUps().size(), 2u) << "earlier than the wake-up asked for";
  EXPECT_GE(looper->WakeUps()[1], low);

  // The pass on the looper's thread runs nothing yet and arms for the 1-second message; a
  // later post wakes only when it is due before that.
  looper->RunDueMessages();
  looper->ClearWakeUps();
  ASSERT_NE(post(kHourMs), 0u);
  EXPECT_TRUE(looper->WakeUps().empty());
  ASSERT_NE(post(0), 0u);
  EXPECT_EQ(looper->WakeUps().size(), 1u);
}

TEST_F(MessageLooperImplTest, AMessagePostedDuringAPassWaitsForTheNextWakeUp) {
  std::vector<char> order;
  looper->PostDelayedTask(
      [this, &order] {
        order.push_back('a');
        looper->PostDelayedTask([&order] { order.push_back('b'); }, 0, FROM_HERE);
      },
      0, FROM_HERE);
  LetClockAdvance();
  looper->ClearWakeUps();
  looper->RunDueMessages();
  EXPECT_EQ(order, std::vector<char>{'a'});
  // The pass re-arms for the message left, which it posted itself.
  EXPECT_FALSE(looper->WakeUps().empty());
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
}

// The wake-up a pass asks for when it ends, on a platform whose own wake-up for a due time
// already passed waits 10 ms (the event loop's timer). A message that fell due while a long
// one ran is asked for just ahead, so that it runs on the platform's next turn; a message that
// a running message posted to its own looper with delay 0 waits 10 ms from its post, not from
// the end of the pass. On a platform that serves a passed due time at once, the due time
// itself is asked for. The clock stands still but for what each message moves it on.
TEST_F(MessageLooperImplTest, APassEndsWithTheWakeUpForWhatFellDueOrWhatItsMessagesPosted) {
  static std::atomic<int64_t> instant;
  instant.store(util::MonotonicNowNs());
  SetLooperClockForTesting([] { return instant.load(); });
  struct Case {
    const char* what;
    int64_t overdue_wait;
    std::optional<uint64_t> queued_delay_ms;  // posted before the pass
    int64_t run_ms;                           // how long the long message runs
    std::optional<int64_t> own_post_at_ms;    // when it posts to its looper with delay 0
    int64_t expect_ahead_of_end;              // the wake-up asked for, from the end of the pass
  };
  const Case cases[] = {
      {"fell due while a long message ran", 10 * kMs, 50, 300, std::nullopt, kMs - 1},
      {"posted at the end of the pass", 10 * kMs, std::nullopt, 300, 300, 10 * kMs},
      {"posted 3 ms before the end", 10 * kMs, std::nullopt, 300, 297, 7 * kMs},
      {"posted 30 ms before the end", 10 * kMs, std::nullopt, 300, 270, kMs - 1},
      {"posted behind one that fell due", 10 * kMs, 50, 300, 300, kMs - 1},
      {"fell due, a platform that wakes at once", 0, 50, 300, std::nullopt, -250 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = std::make_shared<RecordingLooper>();
    fresh->overdue_wait = c.overdue_wait;
    SetThreadSlot(kLooperThreadSlot, new LooperThreadImpl(fresh), DeleteLooperThread);
    const int64_t start = instant.load();
    std::vector<const char*> ran;
    if (c.queued_delay_ms) {
      fresh->PostDelayedTask([&ran] { ran.push_back("queued"); }, *c.queued_delay_ms, FROM_HERE);
    }
    fresh->PostDelayedTask(
        [&] {
          ran.push_back("long");
          if (c.own_post_at_ms) {
            instant.store(start + *c.own_post_at_ms * kMs);
            fresh->PostDelayedTask([&ran] { ran.push_back("own"); }, 0, FROM_HERE);
          }
          instant.store(start + c.run_ms * kMs);
        },
        0, FROM_HERE);
    instant.fetch_add(1);
    fresh->ClearWakeUps();
    fresh->RunDueMessages();
    EXPECT_EQ(ran, std::vector<const char*>{"long"});
    ASSERT_FALSE(fresh->WakeUps().empty());
    EXPECT_EQ(fresh->WakeUps().back(), instant.load() + c.expect_ahead_of_end);

    // The next turn runs what is due, the post behind the message that fell due along with it.
    if (c.queued_delay_ms && c.own_post_at_ms) {
      instant.fetch_add(1);
      fresh->RunDueMessages();
      EXPECT_EQ(ran, (std::vector<const char*>{"long", "queued", "own"}));
    }
  }
  SetLooperClockForTesting(nullptr);
}

TEST_F(MessageLooperImplTest, RunOneDueMessageArrangesTheNextWakeUpBeforeRunning) {
  std::vector<int64_t> seen_by_first;
  looper->PostDelayedTask([this, &seen_by_first] { seen_by_first = looper->WakeUps(); }, 0,
                          FROM_HERE);
  int64_t second_low = util::MonotonicNowNs() + kHourMs * kMs;
  looper->PostDelayedTask([] {}, kHourMs, FROM_HERE);
  LetClockAdvance();
  looper->ClearWakeUps();
  EXPECT_TRUE(looper->RunOneDueMessage(true, util::MonotonicNowNs()));
  ASSERT_EQ(seen_by_first.size(), 1u);
  EXPECT_GE(seen_by_first[0], second_low);
  // Nothing is due now: no message runs, yet the wake-up is renewed.
  looper->ClearWakeUps();
  EXPECT_FALSE(looper->RunOneDueMessage(true, util::MonotonicNowNs()));
  EXPECT_EQ(looper->WakeUps().size(), 1u);
}

TEST_F(MessageLooperImplTest, TheWatchdogHearsEachQueuedMessageButNotTasksRunAtOnce) {
  auto watchdog = std::make_shared<RecordingWatchdog>();
  looper->SetWatchdog(watchdog);
  uint64_t id = looper->PostDelayedTask([] {}, 0, Location("dir/posting_site.cc", 12));
  EXPECT_EQ(looper->PostOrRunTask([] {}, FROM_HERE), 0u);
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_EQ(watchdog->Events(),
            (std::vector<RecordingWatchdog::Event>{{true, id, "posting_site.cc:12"},
                                                   {false, id, "posting_site.cc:12"}}));
}

TEST_F(MessageLooperImplTest, SetWatchdogFromAnotherThreadTakesEffectOnTheLoopersThread) {
  auto watchdog = std::make_shared<RecordingWatchdog>();
  uint64_t probe_id = FromOtherThread([this, watchdog] {
    looper->SetWatchdog(watchdog);
    return looper->PostDelayedTask([] {}, 0, FROM_HERE);
  });
  LetClockAdvance();
  looper->RunDueMessages();
  // The queued set ran first, unheard; the message posted after it was heard.
  std::vector<RecordingWatchdog::Event> events = watchdog->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message_id, probe_id);

  auto late = std::make_shared<RecordingWatchdog>();
  looper->Terminate();
  FromOtherThread([this, late] {
    looper->SetWatchdog(late);
    return 0;
  });
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_TRUE(late->Events().empty());
}

TEST_F(MessageLooperImplTest, RemoveMessageRemovesOnlyAQueuedMessageOnce) {
  bool ran = false;
  uint64_t queued = looper->PostDelayedTask([&ran] { ran = true; }, 0, FROM_HERE);
  uint64_t done = looper->PostDelayedTask([] {}, 0, FROM_HERE);
  EXPECT_FALSE(looper->RemoveMessage(0));
  EXPECT_FALSE(looper->RemoveMessage(99));
  EXPECT_TRUE(looper->RemoveMessage(queued));
  EXPECT_FALSE(looper->RemoveMessage(queued));
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(looper->RemoveMessage(done));
}

// A pass takes due messages out of the queue in batches; those not yet run can still be
// removed, from the looper's thread and from others, and the running one cannot.
TEST_F(MessageLooperImplTest, ARunningMessageCanRemoveTheDueMessagesAfterIt) {
  std::vector<int> ran;
  uint64_t first = 0;
  uint64_t second = 0;
  uint64_t third = 0;
  bool removed_self = true;
  bool removed_second = false;
  bool removed_third = false;
  first = looper->PostDelayedTask(
      [&] {
        ran.push_back(1);
        removed_self = looper->RemoveMessage(first);
        removed_second = looper->RemoveMessage(second);
        removed_third = FromOtherThread([&] { return looper->RemoveMessage(third); });
      },
      0, FROM_HERE);
  second = looper->PostDelayedTask([&ran] { ran.push_back(2); }, 0, FROM_HERE);
  third = looper->PostDelayedTask([&ran] { ran.push_back(3); }, 0, FROM_HERE);
  looper->PostDelayedTask([&ran] { ran.push_back(4); }, 0, FROM_HERE);
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_FALSE(removed_self);
  EXPECT_TRUE(removed_second);
  EXPECT_TRUE(removed_third);
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  EXPECT_FALSE(looper->RemoveMessage(second));
  EXPECT_FALSE(looper->RemoveMessage(third));
}

// Removals from another thread race with the pass that runs the staged messages: each message
// either runs once or is removed once, never both, and no removal of one that ran succeeds.
TEST_F(MessageLooperImplTest, RemovalsRacingAPassRunOrRemoveEachMessageOnce) {
  constexpr int kMessages = 2000;
  std::vector<std::atomic<int>> runs(kMessages);
  std::vector<uint64_t> ids(kMessages);
  std::promise<void> first_ran;
  for (int i = 0; i < kMessages; ++i) {
    ids[i] = looper->PostDelayedTask(
        [&runs, &first_ran, i] {
          runs[i].fetch_add(1);
          if (i == 0) first_ran.set_value();
        },
        0, FROM_HERE);
  }
  std::vector<bool> removed(kMessages, false);
  // Removes from the last message backwards, so that it meets the pass inside a batch.
  std::thread remover([&] {
    first_ran.get_future().wait();
    for (int i = kMessages - 1; i >= 0; --i) removed[i] = looper->RemoveMessage(ids[i]);
  });
  LetClockAdvance();
  looper->RunDueMessages();
  remover.join();
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(runs[i].load() + (removed[i] ? 1 : 0), 1) << "message " << i;
  }
}

// Messages posted from other threads wait in the intake until the looper's thread takes them
// in; until then they can be removed all the same, and a removed one never runs.
TEST_F(MessageLooperImplTest, MessagesStillInTheIntakeCanBeRemoved) {
  std::vector<int> ran;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(FromOtherThread(
        [this, &ran, i] { return looper->PostDelayedTask([&ran, i] { ran.push_back(i); }, 0, FROM_HERE); }));
  }
  EXPECT_TRUE(looper->RemoveMessage(ids[4]));
  EXPECT_TRUE(FromOtherThread([this, &ids] { return looper->RemoveMessage(ids[1]); }));
  EXPECT_FALSE(looper->RemoveMessage(ids[1]));
  EXPECT_FALSE(looper->RemoveMessage(ids[5] + 1)) << "an id not handed out yet";
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 3, 5}));
}

// The final pass of Run takes in what other threads posted and have not yet been taken in.
TEST_F(MessageLooperImplTest, RunsTheFinalPassOverAFullIntake) {
  constexpr int kPosts = 5000;
  std::vector<int> ran;
  FromOtherThread([&] {
    for (int i = 0; i < kPosts; ++i) looper->PostDelayedTask([&ran, i] { ran.push_back(i); }, 0, FROM_HERE);
    return 0;
  });
  LetClockAdvance();
  looper->Run();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosts));
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)], i);
}

// Many more due messages than one batch holds all run in one pass, in order.
TEST_F(MessageLooperImplTest, OnePassRunsEveryDueMessageInOrder) {
  constexpr int kMessages = 1000;
  std::vector<int> ran;
  for (int i = 0; i < kMessages; ++i) {
    looper->PostDelayedTask([&ran, i] { ran.push_back(i); }, 0, FROM_HERE);
  }
  LetClockAdvance();
  looper->RunDueMessages();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(ran[i], i);
}

// Called from a message of a pass, RunOneDueMessage runs the message due next, whether the
// pass has taken it out of the queue already or not; the pass then goes on after it.
TEST_F(MessageLooperImplTest, RunOneDueMessageInsideAPassRunsTheNextMessageDue) {
  constexpr int kMessages = 71;  // more than a pass takes out at once
  for (int caller : {0, 1, 63, 64, kMessages - 1}) {
    SCOPED_TRACE(caller);
    std::vector<int> ran;
    bool ran_one = false;
    for (int i = 0; i < kMessages; ++i) {
      looper->PostDelayedTask(
          [&, i] {
            ran.push_back(i);
            if (i == caller) ran_one = looper->RunOneDueMessage(false, util::MonotonicNowNs());
          },
          0, FROM_HERE);
    }
    LetClockAdvance();
    looper->RunDueMessages();
    ASSERT_EQ(ran.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_EQ(ran_one, caller != kMessages - 1) << "the last message finds nothing left";
  }
}

// A message that runs a pass itself runs the due messages after it there, each once.
TEST_F(MessageLooperImplTest, APassInsideARunningMessageRunsTheMessagesAfterItOnce) {
  std::vector<int> ran;
  looper->PostDelayedTask(
      [&] {
        ran.push_back(1);
        looper->RunDueMessages();
        ran.push_back(-1);
      },
      0, FROM_HERE);
  for (int i = 2; i <= 3; ++i) {
    looper->PostDelayedTask([&ran, i] { ran.push_back(i); }, 0, FROM_HERE);
  }
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, -1}));
}

// A removed or cleared message is released outside the queue lock, so that what its task
// holds may use the looper as it goes.
TEST_F(MessageLooperImplTest, ReleasedMessagesMayUseTheLooperFromTheirDestructors) {
  struct UsesLooperWhenReleased {
    std::shared_ptr<RecordingLooper> looper;
    uint64_t other = 0;
    ~UsesLooperWhenReleased() {
      if (looper) looper->RemoveMessage(other);
    }
  };
  uint64_t other = looper->PostDelayedTask([] {}, kHourMs, FROM_HERE);
  auto user = std::make_shared<UsesLooperWhenReleased>();
  user->looper = looper;
  user->other = other;
  uint64_t id = looper->PostDelayedTask([user] {}, kHourMs, FROM_HERE);
  user.reset();
  auto removed = std::async(std::launch::async, [this, id] { return looper->RemoveMessage(id); });
  ASSERT_TRUE(Ready(removed));
  EXPECT_TRUE(removed.get());
  EXPECT_FALSE(looper->RemoveMessage(other));

  auto cleared = std::make_shared<UsesLooperWhenReleased>();
  cleared->looper = looper;
  looper->PostDelayedTask([cleared] {}, kHourMs, FROM_HERE);
  cleared.reset();
  auto run = std::async(std::launch::async, [this] {
    // Run on its own thread: the looper belongs to the test thread only for posting here.
    looper->Run();
  });
  ASSERT_TRUE(Ready(run));
}

TEST_F(MessageLooperImplTest, AfterTerminatePostsAreRefusedButRunAtOnceOnItsThread) {
  looper->Terminate();
  looper->Terminate();
  EXPECT_EQ(looper->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
  bool ran_elsewhere = false;
  EXPECT_EQ(FromOtherThread([this, &ran_elsewhere] {
              return looper->PostOrRunTask([&ran_elsewhere] { ran_elsewhere = true; }, FROM_HERE);
            }),
            0u);
  bool ran_here = false;
  EXPECT_EQ(looper->PostOrRunTask([&ran_here] { ran_here = true; }, FROM_HERE), 0u);
  EXPECT_TRUE(ran_here);
  LetClockAdvance();
  looper->RunDueMessages();
  EXPECT_FALSE(ran_elsewhere);
  // The two terminates queued one stop.
  EXPECT_EQ(looper->stops, 1);
}

TEST_F(MessageLooperImplTest, RunMakesAFinalPassWithoutTheWatchdogAndReleasesTheRest) {
  auto watchdog = std::make_shared<RecordingWatchdog>();
  looper->SetWatchdog(watchdog);
  int due_runs = 0;
  auto later = std::make_shared<int>(0);
  std::weak_ptr<int> later_watch = later;
  bool later_ran = false;
  looper->PostDelayedTask([&due_runs] { ++due_runs; }, 0, FROM_HERE);
  looper->PostDelayedTask([&due_runs] { ++due_runs; }, 0, FROM_HERE);
  looper->PostDelayedTask([later, &later_ran] { later_ran = true; }, kHourMs, FROM_HERE);
  later.reset();
  LetClockAdvance();
  looper->Run();
  EXPECT_EQ(due_runs, 2);
  EXPECT_FALSE(later_ran);
  EXPECT_TRUE(later_watch.expired());
  EXPECT_TRUE(watchdog->Events().empty());
  EXPECT_EQ(looper->loop_runs, 1);
  EXPECT_EQ(looper->closes, 1);
  // Closed: posts are refused and a second Run returns at once.
  EXPECT_EQ(looper->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
  looper->Run();
  EXPECT_EQ(looper->loop_runs, 1);
}

TEST_F(MessageLooperImplTest, RunOnATerminatedLooperReturnsAtOnce) {
  bool ran = false;
  looper->PostDelayedTask([&ran] { ran = true; }, 0, FROM_HERE);
  looper->Terminate();
  LetClockAdvance();
  looper->Run();
  EXPECT_FALSE(ran);
  EXPECT_EQ(looper->loop_runs, 0);
}

TEST(MessageLooperImplLifetimeTest, DestroyingALooperReleasesItsMessagesUnrun) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  auto looper = std::make_shared<RecordingLooper>();
  looper->PostDelayedTask([held] {}, 0, FROM_HERE);
  held.reset();
  EXPECT_FALSE(watch.expired());
  looper.reset();
  EXPECT_TRUE(watch.expired());
}

// A terminated looper that is never woken again is not kept alive by its own stop task.
TEST(MessageLooperImplLifetimeTest, ATerminatedLooperThatNeverRunsAgainIsReleased) {
  auto looper = std::make_shared<RecordingLooper>();
  std::weak_ptr<RecordingLooper> watch = looper;
  looper->Terminate();
  looper.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace base::threading
