#include "base/core/threading/engine/engine.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/loopers/watchdog.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "base/core/threading/watchdog/check_config.h"
#include "base/log/logger/logger.h"
#include "platform/testing/thread_count.h"
#include "platform/thread_census.h"
#include "platform/window_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/threads_at_once.h"
#include "tests/support/wait_limit.h"

namespace base::threading {
namespace {

constexpr char kName[] = "calveroext";

EngineConfig AllOff() {
  EngineConfig config;
  config.with_main_looper = config.with_io_looper = config.with_worker_looper =
      config.with_file_looper = config.with_isolatework_looper = config.with_whiteboard_looper =
          false;
  return config;
}

// Runs f as a task on looper and returns its result.
template <typename F>
auto OnLooper(const std::shared_ptr<Looper>& looper, F f) {
  std::promise<decltype(f())> result;
  looper->PostDelayedTask([&result, &f] { result.set_value(f()); }, 0, FROM_HERE);
  std::future<decltype(f())> future = result.get_future();
  EXPECT_TRUE(Ready(future));
  return future.get();
}

// The engine's looper threads that a task marked and that have not yet ended: a thread's
// thread_local objects are destroyed as it ends, before a join of it can return.
std::atomic<int> g_marked_threads_alive = 0;

struct ThreadEndMark {
  ~ThreadEndMark() {
    if (armed) --g_marked_threads_alive;
  }
  bool armed = false;
};

void MarkThreadUntilItEnds() {
  thread_local ThreadEndMark mark;
  if (mark.armed) return;
  mark.armed = true;
  ++g_marked_threads_alive;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger's worker starts with the first record; start it now so that thread counts
    // below see only the engine's threads.
    base::log::GetLogger();
    baseline_threads = platform::LiveThreadCount();
  }
  void TearDown() override {
    UnInitEngine();
    EXPECT_TRUE(ThreadsComeBackToBaseline()) << platform::LiveThreadCount();
  }

  bool ThreadsComeBackToBaseline() {
    return platform::LiveThreadCountComesTo(baseline_threads, kWaitLimit);
  }

  size_t baseline_threads = 0;
};

TEST_F(EngineTest, LookupsWhileDownAnswerEmptyAndSaySo) {
  for (bool after_a_run : {false, true}) {
    SCOPED_TRACE(after_a_run);
    if (after_a_run) {
      InitEngine(kName, EngineConfig());
      UnInitEngine();
    }
    auto capture = test_support::LogCapture::OfThisThread();
    EXPECT_EQ(LooperById(2), EmptyLooper);
    EXPECT_EQ(MainLooper(), EmptyLooper);
    EXPECT_EQ(IdFromLooper(EmptyLooper), 0);
    EXPECT_EQ(EngineWatchdog(), nullptr);
    std::vector<base::log::LogInfo> not_init = capture.WithMessage("engine not init");
    ASSERT_EQ(not_init.size(), 2u);
    EXPECT_EQ(not_init[0].level, 3);
    EXPECT_EQ(not_init[0].file, "looper_thread.cc");
    EXPECT_EQ(not_init[0].line, 412);
    EXPECT_EQ(not_init[0].function, "LooperById");
    std::vector<base::log::LogInfo> no_mutex = capture.WithMessage("host mutex is nullptr");
    ASSERT_EQ(no_mutex.size(), 1u);
    EXPECT_EQ(no_mutex[0].level, 6);
    EXPECT_EQ(no_mutex[0].line, 454);
    EXPECT_EQ(no_mutex[0].function, "IdFromLooper");
  }
}

TEST_F(EngineTest, NumbersItsLoopersByNameAndIsolatesOnlyFive) {
  InitEngine(kName, EngineConfig());
  struct Case {
    int32_t id;
    const char* name;
    bool isolate;
  };
  const Case cases[] = {{1, "calveroext.main", false},       {2, "calveroext.io", false},
                        {3, "calveroext.worker", false},     {4, "calveroext.file", false},
                        {5, "calveroext.isolatework", true}, {7, "calveroext.whiteboard", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::shared_ptr<Looper> looper = LooperById(c.id);
    EXPECT_STREQ(looper->GetName(), c.name);
    EXPECT_EQ(looper->IsIsolate(), c.isolate);
    EXPECT_EQ(IdFromLooper(looper), c.id);
  }
  EXPECT_EQ(Looper::Current(), MainLooper());
  auto capture = test_support::LogCapture::OfThisThread();
  for (int32_t id : {0, 6, 8, -1}) EXPECT_EQ(LooperById(id), EmptyLooper) << id;
  EXPECT_EQ(IdFromLooper(EmptyLooper), 0);
  EXPECT_TRUE(capture.WithMessage("engine not init").empty());
  // The new loopers' threads bear their names; the watchdog has its own thread.
  EXPECT_EQ(platform::LiveThreadCount(), baseline_threads + 6);
  EXPECT_NE(EngineWatchdog(), nullptr);
}

TEST_F(EngineTest, ASecondInitChangesOnlyThePoolSize) {
  InitEngine(kName, EngineConfig());
  std::shared_ptr<Looper> main = MainLooper();
  std::shared_ptr<Looper> io = LooperById(2);
  EngineConfig other = AllOff();
  other.thread_pool_size = 8;
  InitEngine("other", other);
  EXPECT_EQ(MainLooper(), main);
  EXPECT_EQ(LooperById(2), io);
  EXPECT_EQ(GetThreadPoolSize(), 8);
}

TEST_F(EngineTest, InitAfterUnInitOnOneThreadGivesAFreshMainLooper) {
  InitEngine(kName, EngineConfig());
  std::shared_ptr<Looper> first = MainLooper();
  UnInitEngine();
  EXPECT_EQ(Looper::Current(), EmptyLooper);
  EXPECT_EQ(first->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
  InitEngine(kName, EngineConfig());
  std::shared_ptr<Looper> second = MainLooper();
  EXPECT_NE(second, first);
  EXPECT_NE(second->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
}

TEST_F(EngineTest, WithoutTheMainSwitchTheCallerIsStillALooperThread) {
  EngineConfig config;
  config.with_main_looper = false;
  InitEngine(kName, config);
  EXPECT_EQ(MainLooper(), EmptyLooper);
  std::weak_ptr<Looper> own = Looper::Current();
  EXPECT_STREQ(own.lock()->GetName(), "calveroext.main");
  EXPECT_EQ(IdFromLooper(own.lock()), 0);
  UnInitEngine();
  EXPECT_TRUE(own.expired());
}

TEST_F(EngineTest, WithEverySwitchOffOnlyTheWatchdogThreadStarts) {
  InitEngine(kName, AllOff());
  EXPECT_EQ(platform::LiveThreadCount(), baseline_threads + 1);
  EXPECT_NE(EngineWatchdog(), nullptr);
  for (int32_t id : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(LooperById(id), EmptyLooper) << id;
  EXPECT_STREQ(Looper::Current()->GetName(), "calveroext.main");
}

TEST_F(EngineTest, AnIsolateLoopersThreadMayNotPostToTheMainLooper) {
  InitEngine(kName, EngineConfig());
  // Logged on the isolate looper's thread.
  auto capture = test_support::LogCapture::OfFile("message_looper_impl.cc");
  auto posts = [] {
    return std::make_pair(MainLooper()->PostDelayedTask([] {}, 0, FROM_HERE),
                          LooperById(2)->PostDelayedTask([] {}, 0, FROM_HERE));
  };
  auto [isolate_to_main, isolate_to_io] = OnLooper(LooperById(5), posts);
  EXPECT_EQ(isolate_to_main, 0u);
  EXPECT_NE(isolate_to_io, 0u);
  auto [worker_to_main, worker_to_io] = OnLooper(LooperById(3), posts);
  EXPECT_NE(worker_to_main, 0u);
  EXPECT_NE(worker_to_io, 0u);
  auto [plain_to_main, plain_to_io] = std::async(std::launch::async, posts).get();
  EXPECT_NE(plain_to_main, 0u);
  EXPECT_NE(plain_to_io, 0u);
  std::vector<base::log::LogInfo> records =
      capture.WithMessage("Isolate looper is not allow post message to Main looper!");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].file, "message_looper_impl.cc");
  EXPECT_EQ(records[0].line, 142);
  EXPECT_EQ(records[0].function, "PostMsg");
}

// The isolate rule refuses posts from an isolate looper's thread to the looper that MainLooper
// gives, and to no other: looper 1 while the engine is up, a looper thread's own looper when
// the engine was started on it; nothing once the engine has stopped, on its thread or
// elsewhere, not even a looper 1 left behind in its thread's slot; the new looper 1 after a new
// start. A refusal by the rule says so in its record, which a terminated looper's does not.
TEST_F(EngineTest, PostsFromAnIsolateLooperAreRefusedOnlyToTheLooperThatMainLooperGives) {
  LooperThreadImpl isolate_thread("engine_test.isolate", true);
  LooperThreadImpl other_thread("engine_test.other", false);
  const std::shared_ptr<Looper> isolate = isolate_thread.GetLooper();
  const std::shared_ptr<Looper> other = other_thread.GetLooper();
  auto capture = test_support::LogCapture::OfFile("message_looper_impl.cc");
  auto refused_as_main = [&](const std::shared_ptr<Looper>& looper) {
    capture.Take();
    const uint64_t id =
        OnLooper(isolate, [&looper] { return looper->PostDelayedTask([] {}, 0, FROM_HERE); });
    const bool refused =
        !capture.WithMessage("Isolate looper is not allow post message to Main looper!").empty();
    EXPECT_TRUE(!refused || id == 0);
    return refused;
  };

  EXPECT_FALSE(refused_as_main(other)) << "engine down";

  InitEngine(kName, EngineConfig());
  const std::shared_ptr<Looper> first = MainLooper();
  EXPECT_TRUE(refused_as_main(first));
  EXPECT_FALSE(refused_as_main(LooperById(2)));
  EXPECT_FALSE(refused_as_main(other));

  // Stopped elsewhere: looper 1 stays in this thread's slot, terminated and no longer main.
  std::async(std::launch::async, [] {
    UnInitEngine();
    ClearThreadSlots();  // the records of the stop made this thread a slot map
  }).get();
  ASSERT_EQ(Looper::Current(), first);
  EXPECT_FALSE(refused_as_main(first));

  // A start on this thread replaces the looper left behind.
  InitEngine(kName, EngineConfig());
  const std::shared_ptr<Looper> second = MainLooper();
  ASSERT_NE(second, first);
  EXPECT_TRUE(refused_as_main(second));
  EXPECT_FALSE(refused_as_main(first));
  UnInitEngine();
  EXPECT_FALSE(refused_as_main(second));

  // Without the main switch the caller's looper is no main looper.
  EngineConfig no_main;
  no_main.with_main_looper = false;
  InitEngine(kName, no_main);
  EXPECT_FALSE(refused_as_main(Looper::Current()));
  UnInitEngine();

  // Started on a looper thread, the engine takes that thread's looper as looper 1.
  OnLooper(other, [] {
    InitEngine(kName, EngineConfig());
    return 0;
  });
  ASSERT_EQ(MainLooper(), other);
  EXPECT_TRUE(refused_as_main(other));
  OnLooper(other, [] {
    UnInitEngine();
    return 0;
  });
  EXPECT_FALSE(refused_as_main(other));
}

TEST_F(EngineTest, UnInitOnALooperThreadOfTheEngineIsRefused) {
  InitEngine(kName, EngineConfig());
  std::shared_ptr<Looper> io = LooperById(2);
  OnLooper(io, [] {
    UnInitEngine();
    return 0;
  });
  EXPECT_EQ(LooperById(2), io);
}

// A stop joins the engine's looper threads, so one of them that starts or stops the engine
// meanwhile must not wait for that stop: its calls do nothing, and the stop ends.
TEST_F(EngineTest, StartAndStopOnALooperThreadWhileTheEngineStopsDoNothing) {
  InitEngine(kName, EngineConfig());
  std::promise<bool> called_while_stopping;
  ASSERT_NE(LooperById(2)->PostDelayedTask(
                [&called_while_stopping] {
                  // The stop has begun once the engine no longer answers for this looper.
                  const bool stopping =
                      platform::WaitUntil([] { return LooperById(2) == EmptyLooper; });
                  UnInitEngine();
                  InitEngine(kName, EngineConfig());
                  called_while_stopping.set_value(stopping);
                },
                0, FROM_HERE),
            0u);
  std::future<void> stopped = std::async(std::launch::async, [] {
    UnInitEngine();
    ClearThreadSlots();
  });
  ASSERT_TRUE(Ready(stopped));
  std::future<bool> called = called_while_stopping.get_future();
  ASSERT_TRUE(Ready(called));
  EXPECT_TRUE(called.get());
  EXPECT_EQ(LooperById(2), EmptyLooper);
  EXPECT_TRUE(ThreadsComeBackToBaseline()) << platform::LiveThreadCount();
  // The stop on another thread left looper 1 in this thread's slot; a start here replaces it.
  InitEngine(kName, EngineConfig());
  EXPECT_EQ(IdFromLooper(Looper::Current()), 1);
}

// The thread that started the engine keeps its looper thread in its slot; stopping the engine
// elsewhere terminates that looper but neither destroys it nor releases it twice.
TEST_F(EngineTest, UnInitOnAnotherThreadLeavesTheMainLooperThreadToItsSlot) {
  InitEngine(kName, EngineConfig());
  LooperThread* main_thread = LooperThread::Current();
  std::shared_ptr<Looper> main = MainLooper();
  std::async(std::launch::async, [] { UnInitEngine(); }).get();
  EXPECT_EQ(LooperById(1), EmptyLooper);
  EXPECT_TRUE(ThreadsComeBackToBaseline()) << platform::LiveThreadCount();
  EXPECT_EQ(LooperThread::Current(), main_thread);
  EXPECT_EQ(Looper::Current(), main);
  EXPECT_EQ(main->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
  ClearThreadSlots();
}

// Stopped elsewhere, the engine leaves the terminated looper 1 in this thread's slot; the next
// start on this thread must not take it up again.
TEST_F(EngineTest, InitAfterUnInitOnAnotherThreadGivesAWorkingMainLooper) {
  InitEngine(kName, EngineConfig());
  std::weak_ptr<Looper> first = MainLooper();
  std::async(std::launch::async, [] {
    UnInitEngine();
    ClearThreadSlots();  // the records of the stop made this thread a slot map
  }).get();
  InitEngine(kName, EngineConfig());
  std::shared_ptr<Looper> second = MainLooper();
  EXPECT_TRUE(first.expired()) << "the looper left behind is released when replaced";
  EXPECT_EQ(Looper::Current(), second);
  EXPECT_EQ(IdFromLooper(second), 1);
  bool ran = false;
  ASSERT_NE(second->PostDelayedTask([&ran] { ran = true; }, 0, FROM_HERE), 0u);
  platform::WindowMessage message{};
  while (!ran && platform::GetMessage(&message)) platform::DispatchMessage(&message);
  EXPECT_TRUE(ran);
}

// A checker of looper 1 made on another thread hands looper 1 the watchdog by a queued task;
// when the engine stops before the main thread has dispatched it, nothing may keep the
// watchdog, its checker and looper 1 alive for each other.
TEST_F(EngineTest, AWatchdogHandedToTheMainLooperFromAnotherThreadGoesWithTheEngine) {
  InitEngine(kName, EngineConfig());
  std::weak_ptr<Watchdog> watchdog = EngineWatchdog();
  std::weak_ptr<Looper> main = MainLooper();
  std::async(std::launch::async, [] {
    EngineWatchdog()->SetCheckConfig(1, std::make_unique<CheckConfig>());
    ClearThreadSlots();
  }).get();
  UnInitEngine();
  EXPECT_TRUE(watchdog.expired());
  EXPECT_TRUE(main.expired());
}

// Lookups on other threads while the engine starts and stops again and again: each finds the
// engine up or down, never anything in between. Each start waits until every reader has
// found it up before it is stopped, so that the readers' lookups overlap every start and stop.
TEST_F(EngineTest, LookupsRacingWithStartAndStopStaySafe) {
  constexpr int kReaders = 3;
  struct Seen {
    std::atomic<int> up = 0;
    std::atomic<int> down = 0;
    // Looper 2 found up has the id 2, or 0 once its engine has stopped; down, the id is 0.
    std::atomic<int> wrong_ids = 0;
  };
  Seen seen[kReaders];
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      while (!stop.load()) {
        std::shared_ptr<Looper> io = LooperById(2);
        const int32_t id = IdFromLooper(io);
        const bool up = io != EmptyLooper;
        if (id != 0 && !(up && id == 2)) ++seen[r].wrong_ids;
        ++(up ? seen[r].up : seen[r].down);
        EngineWatchdog();
      }
      // The lookups' records made this thread a slot map; only its own thread can free it.
      ClearThreadSlots();
    });
  }
  constexpr int kCycles = 20;
  int cycles_seen_up_by_all = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    int before[kReaders];
    for (int r = 0; r < kReaders; ++r) before[r] = seen[r].up.load();
    InitEngine(kName, EngineConfig());
    auto all_saw_it = [&] {
      for (int r = 0; r < kReaders; ++r) {
        if (seen[r].up.load() == before[r]) return false;
      }
      return true;
    };
    cycles_seen_up_by_all += platform::WaitUntil(all_saw_it) ? 1 : 0;
    UnInitEngine();
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(cycles_seen_up_by_all, kCycles);
  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(r);
    EXPECT_GT(seen[r].down.load(), 0);
    EXPECT_EQ(seen[r].wrong_ids.load(), 0);
  }
}

// Start and stop belong to one host thread, but misuse must not bring the host down: calls
// from several threads at once take turns, each doing its work or nothing, and the engine
// ends down with every thread it started ended. Each thread then clears its slots, which hold
// the records of its calls and a looper 1 that a stop elsewhere left there.
TEST_F(EngineTest, TwoThreadsStoppingAtOnceTakeTurns) {
  int overlapping_rounds = 0;
  // Stops that returned while the engine's threads still ran: a stop that waited for the
  // other must return only once the engine is down, as a caller may unload the code next.
  std::atomic<int> returned_early = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    InitEngine(kName, EngineConfig());
    std::shared_ptr<Looper> io = LooperById(2);
    ASSERT_NE(io, EmptyLooper);
    for (int32_t id : {2, 3, 4, 5, 7}) {
      OnLooper(LooperById(id), [] {
        MarkThreadUntilItEnds();
        return 0;
      });
    }
    ASSERT_EQ(g_marked_threads_alive.load(), 5);
    const auto stop = [&] {
      UnInitEngine();
      if (g_marked_threads_alive.load() != 0) ++returned_early;
    };
    overlapping_rounds += test_support::RunOnThreadsAtOnce(2, stop, ClearThreadSlots) ? 1 : 0;
    EXPECT_EQ(LooperById(2), EmptyLooper);
    EXPECT_EQ(io->PostDelayedTask([] {}, 0, FROM_HERE), 0u);
    ASSERT_TRUE(ThreadsComeBackToBaseline()) << platform::LiveThreadCount();
  }
  EXPECT_GT(overlapping_rounds, 0);
  EXPECT_EQ(returned_early.load(), 0);
  // The stops elsewhere left this thread's terminated looper 1 in its slot.
  ClearThreadSlots();
}

TEST_F(EngineTest, ThreadsEachStartingAndStoppingAtOnceTakeTurns) {
  for (int count : {2, 3, 4}) {
    int overlapping_rounds = 0;
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(testing::Message() << count << " threads, round " << round);
      overlapping_rounds += test_support::RunOnThreadsAtOnce(
                                count,
                                [] {
                                  InitEngine(kName, EngineConfig());
                                  UnInitEngine();
                                },
                                ClearThreadSlots)
                                ? 1
                                : 0;
      // Each thread's stop came after its own start, so the last call of all was a stop.
      EXPECT_EQ(LooperById(2), EmptyLooper);
      ASSERT_TRUE(ThreadsComeBackToBaseline()) << platform::LiveThreadCount();
    }
    EXPECT_GT(overlapping_rounds, 0) << count;
  }
  // A working engine still starts and stops on this thread.
  InitEngine(kName, EngineConfig());
  EXPECT_NE(OnLooper(LooperById(3), [] { return IdFromLooper(Looper::Current()); }), 0);
}

TEST_F(EngineTest, ManyStartsAndStopsOnOneThreadLeaveNothingBehind) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    InitEngine(kName, EngineConfig());
    ASSERT_NE(LooperById(7), EmptyLooper) << cycle;
    UnInitEngine();
    ASSERT_TRUE(ThreadsComeBackToBaseline()) << cycle << ": " << platform::LiveThreadCount();
  }
}

TEST(ThreadPoolSizeTest, FollowsTheSettingWithinTheLibrarysBounds) {
  struct Case {
    int32_t setting;
    uint32_t threads;
  };
  const Case cases[] = {{0, 4}, {1, 1}, {4, 4}, {1024, 1024}, {5000, 1024}, {-1, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(ThreadPoolThreadCount(c.setting), c.threads);
    SetThreadPoolSize(c.setting);
    EXPECT_EQ(GetThreadPoolSize(), c.setting);
    char value[16];
    size_t size = sizeof(value);
    ASSERT_EQ(uv_os_getenv("UV_THREADPOOL_SIZE", value, &size), 0);
    EXPECT_EQ(std::string(value), std::to_string(c.threads));
  }
}

// The pool reads its size once, when it starts; once it runs, the environment is not written.
TEST(ThreadPoolSizeTest, APoolThatHasStartedKeepsTheEnvironmentAsItIs) {
  SetThreadPoolSize(2);
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  uv_work_t work;
  ASSERT_EQ(uv_queue_work(
                &loop, &work, [](uv_work_t*) {}, [](uv_work_t*, int) {}),
            0);
  uv_run(&loop, UV_RUN_DEFAULT);
  EXPECT_EQ(uv_loop_close(&loop), 0);
  // Done with the work, the pool's threads go back to waiting for more.
  platform::WaitUntil([] {
    return platform::AnyThreadWaitsOnModuleData(reinterpret_cast<const void*>(&uv_queue_work));
  });
  SetThreadPoolSize(8);
  EXPECT_EQ(GetThreadPoolSize(), 8);
  char value[16];
  size_t size = sizeof(value);
  ASSERT_EQ(uv_os_getenv("UV_THREADPOOL_SIZE", value, &size), 0);
  EXPECT_EQ(std::string(value), "2");
}

}  // namespace
}  // namespace base::threading
