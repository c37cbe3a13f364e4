#include "base/core/threading/watchdog/watchdog_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/core/threading/engine/engine.h"
#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/loopers/looper_thread.h"
#include "base/core/threading/primitives/location.h"
#include "base/core/threading/watchdog/check_config.h"
#include "base/core/threading/watchdog/looper_check_observer.h"
#include "base/core/threading/watchdog/looper_checker_impl.h"
#include "base/core/threading/watchdog/msg_checker_impl.h"
#include "platform/process.h"
#include "platform/testing/thread_waits.h"
#include "platform/window_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_watchdog.h"
#include "tests/support/wait_limit.h"

namespace base::threading {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bounds allow for a loaded machine running many sanitized test processes at once.
constexpr int64_t kLateMs = 2500;
// The checkers count whole steady-clock milliseconds, the test exact times.
constexpr int64_t kClockGrainMs = 2;

enum class Kind {
  kLooperOverdueDetect,
  kLooperOverdue,
  kMessageOverdue,
  kLooperSevereOverdueDetect,
  kMessageBeforeRun,
  kMessageAfterRun,
  kMessageOverdueDetect,
};

struct Report {
  Kind kind;
  int32_t looper_id;
  // The start-task id of looper reports, the token of message checker reports.
  uint64_t id;
  // Overdue time or run time in milliseconds; 0 where the callback has none.
  uint64_t value;
  std::string name;
  std::thread::id thread = {};
  Clock::time_point at = {};
  // Order of arrival across all observers of the process.
  uint64_t sequence = 0;
};

std::vector<Kind> KindsOf(const std::vector<Report>& reports) {
  std::vector<Kind> kinds;
  for (const Report& report : reports) kinds.push_back(report.kind);
  return kinds;
}

// Records every callback with its thread and arrival time.
class RecordingObserver : public LooperCheckObserver {
 public:
  void OnLooperOverdueDetect(int32_t looper_id, uint64_t start_task_id,
                             uint64_t overdue_ms) override {
    Add({Kind::kLooperOverdueDetect, looper_id, start_task_id, overdue_ms, ""});
  }
  void OnLooperOverdue(int32_t looper_id, uint64_t start_task_id, uint64_t overdue_ms) override {
    Add({Kind::kLooperOverdue, looper_id, start_task_id, overdue_ms, ""});
  }
  void OnMessageOverdue(int32_t looper_id, const std::string& name, uint64_t run_ms) override {
    Add({Kind::kMessageOverdue, looper_id, 0, run_ms, name});
  }
  void OnLooperSevereOverdueDetect(int32_t looper_id, uint64_t start_task_id,
                                   uint64_t overdue_ms) override {
    Add({Kind::kLooperSevereOverdueDetect, looper_id, start_task_id, overdue_ms, ""});
  }
  void OnMessageBeforeRun(int32_t looper_id, const std::string& name, uint64_t token) override {
    Add({Kind::kMessageBeforeRun, looper_id, token, 0, name});
  }
  void OnMessageAfterRun(int32_t looper_id, const std::string& name, uint64_t token,
                         uint64_t run_ms) override {
    Add({Kind::kMessageAfterRun, looper_id, token, run_ms, name});
  }
  void OnMessageOverdueDetect(int32_t looper_id, const std::string& name, uint64_t token) override {
    Add({Kind::kMessageOverdueDetect, looper_id, token, 0, name});
  }

  std::vector<Report> Reports() {
    std::lock_guard lock(mutex);
    return reports;
  }

  std::vector<Report> ReportsOf(Kind kind) {
    std::vector<Report> found;
    for (const Report& report : Reports()) {
      if (report.kind == kind) found.push_back(report);
    }
    return found;
  }

  // The looper reports of the first check cycle whose ping ran late, the one that a scenario
  // holds up, in order of arrival; found by its start-task id, once its overdue report has
  // come. Reports of other cycles, which a loaded machine can make late too, are left out.
  std::vector<Report> ReportsOfFirstLateCycle() {
    const std::vector<Report> all = Reports();
    std::vector<Report> found;
    auto late = std::find_if(all.begin(), all.end(), [](const Report& report) {
      return report.kind == Kind::kLooperOverdue;
    });
    if (late == all.end()) return found;
    for (const Report& report : all) {
      const bool of_looper = report.kind == Kind::kLooperOverdueDetect ||
                             report.kind == Kind::kLooperOverdue ||
                             report.kind == Kind::kLooperSevereOverdueDetect;
      if (of_looper && report.id == late->id) found.push_back(report);
    }
    return found;
  }

  // The reports of kind about the message named name, in order of arrival.
  std::vector<Report> ReportsAbout(Kind kind, const std::string& name) {
    std::vector<Report> found;
    for (const Report& report : Reports()) {
      if (report.kind == kind && report.name == name) found.push_back(report);
    }
    return found;
  }

  // Waits until count reports of kind have arrived; false when they do not come in time.
  bool WaitFor(Kind kind, size_t count = 1) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, kWaitLimit, [&] {
      size_t seen = 0;
      for (const Report& report : reports) seen += report.kind == kind ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  void Add(Report report) {
    report.thread = std::this_thread::get_id();
    report.at = Clock::now();
    report.sequence = next_sequence.fetch_add(1);
    std::lock_guard lock(mutex);
    reports.push_back(std::move(report));
    arrived.notify_all();
  }

  static inline std::atomic<uint64_t> next_sequence{1};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Report> reports;
};

// When a blocking message really ran, as it measured itself.
struct BlockTimes {
  Clock::time_point start;
  Clock::time_point end;
};

int64_t MsSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// The engine with all its loopers while it lives, run by a host thread that dispatches its
// window messages so that looper 1 runs too.
class HostedEngine {
 public:
  HostedEngine() {
    std::promise<void> engine_up;
    host = std::thread([&engine_up] {
      EngineConfig config;
      InitEngine("calveroext", config);
      engine_up.set_value();
      platform::WindowMessage message;
      while (platform::GetMessage(&message)) platform::DispatchMessage(&message);
      UnInitEngine();
    });
    engine_up.get_future().wait();
  }
  ~HostedEngine() {
    MainLooper()->PostDelayedTask([] { platform::PostQuitMessage(0); }, 0, FROM_HERE);
    host.join();
  }
  HostedEngine(const HostedEngine&) = delete;
  HostedEngine& operator=(const HostedEngine&) = delete;

 private:
  std::thread host;
};

// The engine, and a watchdog of the test's own whose monitor looper has a thread of its own,
// so that the test knows that thread and can post markers to it.
class WatchdogScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor_thread = std::make_unique<LooperThreadImpl>("watchdog_test.monitor", false);
    monitor = monitor_thread->GetLooper();
    watchdog = WatchdogImpl::Create(monitor, EngineLooperLookup());
    std::promise<std::thread::id> id;
    monitor->PostDelayedTask([&id] { id.set_value(std::this_thread::get_id()); }, 0, FROM_HERE);
    monitor_thread_id = id.get_future().get();
  }

  void TearDown() override {
    monitor->Terminate();
    monitor_thread->Join();
    monitor_thread.reset();
    monitor.reset();
    watchdog.reset();
  }

  // Returns once the monitor looper has run a marker posted now with delay_ms: every report
  // raised before the marker's due time has then been delivered.
  void WaitForMonitor(uint64_t delay_ms) {
    std::promise<void> done;
    ASSERT_NE(monitor->PostDelayedTask([&done] { done.set_value(); }, delay_ms, FROM_HERE), 0u);
    ASSERT_EQ(done.get_future().wait_for(kWaitLimit + milliseconds(delay_ms)),
              std::future_status::ready);
  }

  // Posts to looper_id, with delay_ms, a message that keeps its thread busy until `until`, as
  // a long piece of work would. Its times become ready once it has run.
  std::shared_future<BlockTimes> Block(int32_t looper_id, uint64_t delay_ms,
                                       Clock::time_point until, const Location& location) {
    auto times = std::make_shared<std::promise<BlockTimes>>();
    std::shared_future<BlockTimes> result = times->get_future().share();
    uint64_t id = LooperById(looper_id)->PostDelayedTask(
        [times, until] {
          BlockTimes run{Clock::now(), {}};
          std::this_thread::sleep_until(until);
          run.end = Clock::now();
          times->set_value(run);
        },
        delay_ms, Location(location));
    EXPECT_NE(id, 0u);
    return result;
  }

  // Every report arrived on the monitor looper's thread.
  void ExpectAllOnMonitor(RecordingObserver& observer) {
    for (const Report& report : observer.Reports()) {
      EXPECT_EQ(report.thread, monitor_thread_id) << static_cast<int>(report.kind);
    }
  }

  HostedEngine engine;
  std::unique_ptr<LooperThreadImpl> monitor_thread;
  std::shared_ptr<Looper> monitor;
  std::shared_ptr<WatchdogImpl> watchdog;
  std::thread::id monitor_thread_id;
};

TEST_F(WatchdogScenarioTest, HealthyLooperReportsNothingWhileItsCyclesGoOn) {
  auto observer = std::make_shared<RecordingObserver>();
  watchdog->AddLooperObserver(2, observer);
  // About seven cycles of 200 ms with the defaults.
  WaitForMonitor(1500);
  EXPECT_TRUE(observer->Reports().empty());

  // Each ping started the next cycle: a block now is still noticed, once, by the cycle that
  // it holds up.
  Block(2, 0, Clock::now() + milliseconds(1000), Location(__FILE__, __LINE__)).get();
  ASSERT_TRUE(observer->WaitFor(Kind::kLooperOverdue));
  const std::vector<Report> cycle = observer->ReportsOfFirstLateCycle();
  EXPECT_EQ(KindsOf(cycle), (std::vector<Kind>{Kind::kLooperOverdueDetect, Kind::kLooperOverdue}));
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, LooperBlockedForAMomentIsReportedLateButNotSevere) {
  auto observer = std::make_shared<RecordingObserver>();
  const Clock::time_point t0 = Clock::now();
  watchdog->AddLooperObserver(3, observer);
  const Location blocker(__FILE__, __LINE__);
  std::shared_future<BlockTimes> block = Block(3, 100, t0 + milliseconds(1000), blocker);

  ASSERT_TRUE(observer->WaitFor(Kind::kLooperOverdue));
  const BlockTimes times = block.get();
  // Past the time at which a severe report would have come had the ping not run.
  WaitForMonitor(5500);

  // The cycle that the block held up: overdue-detect, then overdue once the ping ran, and no
  // severe report; the message's own report comes between them.
  const std::vector<Report> cycle = observer->ReportsOfFirstLateCycle();
  ASSERT_EQ(KindsOf(cycle), (std::vector<Kind>{Kind::kLooperOverdueDetect, Kind::kLooperOverdue}));
  const Report& detect = cycle[0];
  const Report& overdue = cycle[1];
  const std::vector<Report> message =
      observer->ReportsAbout(Kind::kMessageOverdue, blocker.ToString());
  ASSERT_EQ(message.size(), 1u);
  EXPECT_LT(detect.sequence, message[0].sequence);
  EXPECT_LT(message[0].sequence, overdue.sequence);
  for (const Report* report : {&detect, &message[0], &overdue}) EXPECT_EQ(report->looper_id, 3);

  // Overdue-detect about 200, from the timeout at about 400 ms.
  EXPECT_GE(detect.value, 200u);
  EXPECT_LE(detect.value, 200u + kLateMs);
  EXPECT_GE(MsSince(t0, detect.at), 400);
  // The message's own run time, about 900.
  EXPECT_NEAR(static_cast<double>(message[0].value),
              static_cast<double>(MsSince(times.start, times.end)), 50.0);
  EXPECT_GT(message[0].value, 600u);
  // Overdue about 800: the ping ran once the block ended, about 1000 ms after the cycle began.
  EXPECT_GE(overdue.value, 700u);
  EXPECT_LE(static_cast<int64_t>(overdue.value), MsSince(t0, overdue.at) - 200 + kClockGrainMs);
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, LooperBlockedForTenSecondsIsReportedOnceAtEachStageOfOneCycle) {
  auto observer = std::make_shared<RecordingObserver>();
  const Clock::time_point t0 = Clock::now();
  watchdog->AddLooperObserver(4, observer);
  const Location blocker(__FILE__, __LINE__);
  Block(4, 100, t0 + milliseconds(10000), blocker);

  ASSERT_TRUE(observer->WaitFor(Kind::kLooperOverdue));
  WaitForMonitor(100);

  // One cycle, the one the block held up, reports each stage once, in order; the message
  // reports itself once.
  const std::vector<Report> cycle = observer->ReportsOfFirstLateCycle();
  ASSERT_EQ(KindsOf(cycle),
            (std::vector<Kind>{Kind::kLooperOverdueDetect, Kind::kLooperSevereOverdueDetect,
                               Kind::kLooperOverdue}));
  const Report& detect = cycle[0];
  const Report& severe = cycle[1];
  const Report& overdue = cycle[2];
  EXPECT_EQ(observer->ReportsAbout(Kind::kMessageOverdue, blocker.ToString()).size(), 1u);

  EXPECT_GE(detect.value, 200u);
  EXPECT_LE(detect.value, 200u + kLateMs);
  EXPECT_GE(severe.value, 5000u);
  EXPECT_LE(severe.value, 5000u + kLateMs);
  EXPECT_GE(MsSince(t0, severe.at), 5200);
  EXPECT_GE(overdue.value, 9700u);
  EXPECT_LE(overdue.value, 9800u + kLateMs);
  EXPECT_LT(detect.at, severe.at);
  EXPECT_LT(severe.at, overdue.at);
  for (const Report& report : cycle) EXPECT_EQ(report.looper_id, 4);
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, SwitchingLooperChecksOnStartsTheFirstCycleAfterThreeIntervals) {
  auto observer = std::make_shared<RecordingObserver>();
  watchdog->EnableLooperCheck(false);
  // Registered while the checks are off: no cycle starts.
  watchdog->AddLooperObserver(7, observer);
  const Clock::time_point t0 = Clock::now();
  std::shared_future<BlockTimes> block =
      Block(7, 0, t0 + milliseconds(1500), Location(__FILE__, __LINE__));
  watchdog->EnableLooperCheck(true);

  ASSERT_TRUE(observer->WaitFor(Kind::kLooperOverdue));
  const BlockTimes times = block.get();
  // The first cycle, which the block held up.
  const std::vector<Report> cycle = observer->ReportsOfFirstLateCycle();
  ASSERT_EQ(KindsOf(cycle), (std::vector<Kind>{Kind::kLooperOverdueDetect, Kind::kLooperOverdue}));
  const Report& detect = cycle[0];
  const Report& overdue = cycle[1];

  // The cycle begins at 600 ms, its ping is due at 800 ms and its timeout runs at 1000 ms.
  EXPECT_GE(MsSince(t0, detect.at), 1000);
  EXPECT_GE(detect.value, 200u);
  // The ping ran between the end of the block and the arrival of its report, overdue_ms
  // beyond its due time; so the cycle began in this window.
  const int64_t overdue_ms = static_cast<int64_t>(overdue.value);
  const int64_t began_no_later = MsSince(t0, overdue.at) - 200 - overdue_ms;
  const int64_t began_no_earlier = MsSince(t0, times.end) - 200 - overdue_ms;
  EXPECT_GE(began_no_later, 600 - kClockGrainMs);
  EXPECT_LE(began_no_earlier, 600 + kLateMs);
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, LooperIdWithoutLooperIsReportedOnceDetectedAndOnceSevereThenNothing) {
  auto observer = std::make_shared<RecordingObserver>();
  // Id 6 is never used by the engine: the checker watches the empty looper, which drops the
  // ping, so the first cycle never ends.
  watchdog->AddLooperObserver(6, observer);
  ASSERT_TRUE(observer->WaitFor(Kind::kLooperSevereOverdueDetect));
  // A further start finds the cycle still pending and changes nothing.
  watchdog->AddLooperObserver(6, observer);
  WaitForMonitor(2000);

  const std::vector<Report> reports = observer->Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, Kind::kLooperOverdueDetect);
  EXPECT_GE(reports[0].value, 200u);
  EXPECT_LE(reports[0].value, 200u + kLateMs);
  EXPECT_EQ(reports[1].kind, Kind::kLooperSevereOverdueDetect);
  EXPECT_GE(reports[1].value, 5000u);
  EXPECT_LE(reports[1].value, 5000u + kLateMs);
  EXPECT_EQ(reports[0].id, reports[1].id);
  for (const Report& report : reports) EXPECT_EQ(report.looper_id, 6);
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, RemovedAndExpiredObserversAreSkippedAndTheLastRemovalStopsChecks) {
  // Id 6 has no looper, so each fresh cycle yields an overdue-detect about 400 ms after it
  // begins, and a cycle that is still pending swallows further starts.
  auto first = std::make_shared<RecordingObserver>();
  auto second = std::make_shared<RecordingObserver>();
  auto dropped = std::make_shared<RecordingObserver>();
  std::weak_ptr<RecordingObserver> dropped_weak = dropped;

  watchdog->AddLooperObserver(6, first);
  watchdog->AddLooperObserver(6, second);
  watchdog->AddLooperObserver(6, dropped);
  watchdog->AddLooperObserver(6, first);  // held twice, told twice
  dropped.reset();
  ASSERT_TRUE(dropped_weak.expired());

  ASSERT_TRUE(first->WaitFor(Kind::kLooperOverdueDetect, 2));
  ASSERT_TRUE(second->WaitFor(Kind::kLooperOverdueDetect));
  EXPECT_EQ(first->Reports().size(), 2u);
  EXPECT_EQ(second->Reports().size(), 1u);
  // One report task calls the observers in the order of adding.
  EXPECT_LT(first->Reports()[0].sequence, second->Reports()[0].sequence);
  EXPECT_LT(second->Reports()[0].sequence, first->Reports()[1].sequence);

  watchdog->RemoveLooperObserver(6, second);
  watchdog->RemoveLooperObserver(6, first);
  watchdog->RemoveLooperObserver(6, first);
  // The expired entry still counts, so the cycle was not stopped: a new start changes nothing.
  watchdog->AddLooperObserver(6, first);
  WaitForMonitor(800);
  EXPECT_EQ(first->ReportsOf(Kind::kLooperOverdueDetect).size(), 2u);

  // Removing the last live entry and then the expired one stops the checks; the next start
  // begins a fresh cycle.
  watchdog->RemoveLooperObserver(6, first);
  watchdog->RemoveLooperObserver(6, nullptr);
  watchdog->AddLooperObserver(6, first);
  ASSERT_TRUE(first->WaitFor(Kind::kLooperOverdueDetect, 3));
  EXPECT_EQ(second->Reports().size(), 1u);
  ExpectAllOnMonitor(*first);
  ExpectAllOnMonitor(*second);
}

TEST_F(WatchdogScenarioTest, EngineWatchdogReportsOnTheWatchdogLooper) {
  std::shared_ptr<Watchdog> engine_watchdog = EngineWatchdog();
  ASSERT_NE(engine_watchdog, nullptr);
  struct Seen {
    std::string looper_name;
    int32_t looper_id;
  };
  std::promise<Seen> seen;
  // Told on the monitor looper's thread, which is the ".watchdog" looper thread of the engine.
  class CurrentLooperObserver : public RecordingObserver {
   public:
    explicit CurrentLooperObserver(std::promise<Seen>& seen) : seen(seen) {}
    void OnLooperOverdueDetect(int32_t, uint64_t, uint64_t) override {
      std::shared_ptr<Looper> current = Looper::Current();
      seen.set_value({current->GetName(), IdFromLooper(current)});
    }
    std::promise<Seen>& seen;
  };
  auto observer = std::make_shared<CurrentLooperObserver>(seen);
  engine_watchdog->AddLooperObserver(6, observer);
  std::future<Seen> result = seen.get_future();
  ASSERT_EQ(result.wait_for(kWaitLimit), std::future_status::ready);
  const Seen where = result.get();
  EXPECT_EQ(where.looper_name, std::string("calveroext.watchdog"));
  EXPECT_EQ(where.looper_id, 0);
  engine_watchdog->RemoveLooperObserver(6, observer);
}

TEST_F(WatchdogScenarioTest, MessageChecksReportEachMessageOfTheMainLooperUnderOneToken) {
  auto observer = std::make_shared<RecordingObserver>();
  watchdog->AddMessageObserver(1, observer);
  watchdog->EnableMessageCheck(true);
  const Location long_message(__FILE__, __LINE__);
  const Location short_message(__FILE__, __LINE__);
  std::shared_future<BlockTimes> long_times =
      Block(1, 0, Clock::now() + milliseconds(500), long_message);
  const BlockTimes long_run = long_times.get();
  std::shared_future<BlockTimes> short_times =
      Block(1, 0, Clock::now() + milliseconds(100), short_message);
  const BlockTimes short_run = short_times.get();
  // Past the due time of the short message's overdue-detect task.
  WaitForMonitor(300);

  auto reports_named = [&](const Location& location) {
    std::vector<Report> found;
    for (const Report& report : observer->Reports()) {
      if (report.name == location.ToString()) found.push_back(report);
    }
    return found;
  };
  const std::vector<Report> long_reports = reports_named(long_message);
  ASSERT_EQ(long_reports.size(), 3u);
  EXPECT_EQ(long_reports[0].kind, Kind::kMessageBeforeRun);
  EXPECT_EQ(long_reports[1].kind, Kind::kMessageOverdueDetect);
  EXPECT_EQ(long_reports[2].kind, Kind::kMessageAfterRun);
  EXPECT_NE(long_reports[0].id, 0u);
  for (const Report& report : long_reports) {
    EXPECT_EQ(report.looper_id, 1);
    EXPECT_EQ(report.id, long_reports[0].id);
  }
  EXPECT_GE(MsSince(long_run.start, long_reports[1].at), 200);
  EXPECT_LT(long_reports[1].at, long_run.end);
  EXPECT_NEAR(static_cast<double>(long_reports[2].value),
              static_cast<double>(MsSince(long_run.start, long_run.end)), 50.0);

  const std::vector<Report> short_reports = reports_named(short_message);
  ASSERT_EQ(short_reports.size(), 2u);
  EXPECT_EQ(short_reports[0].kind, Kind::kMessageBeforeRun);
  EXPECT_EQ(short_reports[1].kind, Kind::kMessageAfterRun);
  EXPECT_EQ(short_reports[0].id, short_reports[1].id);
  EXPECT_GT(short_reports[0].id, long_reports[0].id);
  EXPECT_NEAR(static_cast<double>(short_reports[1].value),
              static_cast<double>(MsSince(short_run.start, short_run.end)), 50.0);

  // Switched off, the events no longer reach the message checker.
  watchdog->EnableMessageCheck(false);
  const Location unseen(__FILE__, __LINE__);
  Block(1, 0, Clock::now(), unseen).get();
  WaitForMonitor(300);
  EXPECT_TRUE(reports_named(unseen).empty());
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, SwitchingMessageChecksOffWhileAMessageRunsCancelsItsOverdueDetect) {
  auto observer = std::make_shared<RecordingObserver>();
  watchdog->AddMessageObserver(1, observer);
  watchdog->EnableMessageCheck(true);
  const Location cut_short(__FILE__, __LINE__);
  std::promise<void> ran;
  std::shared_ptr<WatchdogImpl> checked = watchdog;
  MainLooper()->PostDelayedTask(
      [&ran, checked] {
        checked->EnableMessageCheck(false);
        std::this_thread::sleep_for(milliseconds(500));
        ran.set_value();
      },
      0, Location(cut_short));
  ran.get_future().wait();
  // Past the due time of the cancelled overdue-detect task.
  WaitForMonitor(300);
  std::vector<Report> reports = observer->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, Kind::kMessageBeforeRun);
  EXPECT_EQ(reports[0].name, cut_short.ToString());

  // Switched on again, the next message gets a token and an overdue-detect task of its own.
  watchdog->EnableMessageCheck(true);
  const Location next(__FILE__, __LINE__);
  Block(1, 0, Clock::now() + milliseconds(400), next).get();
  WaitForMonitor(100);
  reports = observer->Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1].kind, Kind::kMessageBeforeRun);
  EXPECT_EQ(reports[2].kind, Kind::kMessageOverdueDetect);
  EXPECT_EQ(reports[3].kind, Kind::kMessageAfterRun);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].name, next.ToString());
    EXPECT_EQ(reports[i].id, reports[1].id);
  }
  EXPECT_GT(reports[1].id, reports[0].id);
  ExpectAllOnMonitor(*observer);
}

// What a monitor looper made for a test does not do: it is never run or stopped and takes no
// messages, only tasks.
class MonitorDouble : public Looper {
 public:
  void Run() override {}
  void RunDueMessages() override {}
  void Terminate() override {}
  bool IsIsolate() override { return false; }
  void SetWatchdog(std::shared_ptr<Watchdog>) override {}
  uint64_t PostMsg(std::shared_ptr<Message>, int64_t) override { return 0; }
};

// A monitor looper that hands every call on to a real one and numbers each post, under the
// text of its Location, once the post has been handed on; numbers come from one count with
// the marks a test takes. The first post under a chosen Location is held on its caller's
// thread, before it is handed on, until the test releases it: a report raised inside a
// message event or a checker's task waits there, in the middle of what raises it. Or, with
// Hold::kRun, the task of that post is held as it begins to run, on the monitor's thread,
// before it reaches the checker that posted it: taken from the queue, it can no longer be
// removed.
class HoldingMonitor : public MonitorDouble {
 public:
  enum class Hold { kPost, kRun };

  HoldingMonitor(std::shared_ptr<Looper> target, std::string held, Hold hold = Hold::kPost)
      : target(std::move(target)), held(std::move(held)), hold(hold) {}

  uint64_t PostOrRunTask(Task task, Location location) override {
    uint64_t id = target->PostOrRunTask(std::move(task), location);
    Note(location);
    return id;
  }
  uint64_t PostDelayedTask(Task task, uint64_t delay_ms, Location location) override {
    const std::string text = location.ToString();
    if (text == held && !was_held.exchange(true)) {
      if (hold == Hold::kPost) {
        HoldHere();
      } else {
        task = [this, inner = std::move(task)] {
          HoldHere();
          inner();
        };
      }
    }
    uint64_t id = target->PostDelayedTask(std::move(task), delay_ms, location);
    Note(location);
    return id;
  }
  bool RemoveMessage(uint64_t id) override { return target->RemoveMessage(id); }
  const char* GetName() override { return target->GetName(); }
  void* GetPlatformHandle() override { return target->GetPlatformHandle(); }

  // Whether the held post has been reached; waits for it up to the limit.
  bool WaitUntilHeld() { return reached_future.wait_for(kWaitLimit) == std::future_status::ready; }
  void Release() { release.set_value(); }
  // A number after every post handed on so far and before every later one.
  uint64_t Mark() { return next.fetch_add(1); }
  // The Locations of the posts numbered after mark.
  std::vector<std::string> PostsAfter(uint64_t mark) {
    std::lock_guard lock(mutex);
    std::vector<std::string> after;
    for (const auto& [number, text] : posts) {
      if (number > mark) after.push_back(text);
    }
    return after;
  }
  // Whether a post under text has been handed on; waits for one up to the limit.
  bool WaitForPost(const std::string& text) {
    std::unique_lock lock(mutex);
    return posted.wait_for(lock, kWaitLimit, [&] {
      return std::any_of(posts.begin(), posts.end(),
                         [&](const auto& post) { return post.second == text; });
    });
  }

 private:
  void HoldHere() {
    reached.set_value();
    release_future.wait();
  }
  void Note(const Location& location) {
    std::lock_guard lock(mutex);
    posts.emplace_back(next.fetch_add(1), location.ToString());
    posted.notify_all();
  }

  const std::shared_ptr<Looper> target;
  const std::string held;
  const Hold hold;
  std::atomic<bool> was_held = false;
  std::promise<void> reached;
  std::future<void> reached_future = reached.get_future();
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
  std::atomic<uint64_t> next{1};
  std::mutex mutex;
  std::condition_variable posted;
  std::vector<std::pair<uint64_t, std::string>> posts;  // under mutex
};

// Switching message checks off while something that reports on a running message of looper 1
// is half done: its before event (held in its before report), or its overdue-detect task on
// the monitor looper (held in its overdue-detect report, or as it begins to run, too late to
// be removed and not yet in its checker). The switch is made on a thread of
// its own; the held post is let go once the switch has returned or blocks, waiting for what
// is under way. Once the switch has returned, no report may be posted for that message: not
// the before report, nor an overdue-detect when the message runs past its threshold, nor an
// after report.
TEST_F(WatchdogScenarioTest, NoReportFollowsSwitchingMessageChecksOffWhileOneIsUnderWay) {
  const std::vector<std::string> reports = {"watchdog_impl.cc:392", "watchdog_impl.cc:410",
                                            "watchdog_impl.cc:428"};
  struct Case {
    const char* what;
    const char* held;
    HoldingMonitor::Hold hold;
  };
  const Case cases[] = {
      {"a before event", "watchdog_impl.cc:392", HoldingMonitor::Hold::kPost},
      {"an overdue-detect task", "watchdog_impl.cc:428", HoldingMonitor::Hold::kPost},
      {"an overdue-detect task taken from the queue", "watchdog_impl.cc:459",
       HoldingMonitor::Hold::kRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto holding = std::make_shared<HoldingMonitor>(monitor, c.held, c.hold);
    std::shared_ptr<WatchdogImpl> checked = WatchdogImpl::Create(holding, EngineLooperLookup());
    auto observer = std::make_shared<RecordingObserver>();
    checked->AddMessageObserver(1, observer);
    // Looper 1 takes the watchdog by a task on its own thread; a message run behind it, with
    // the checks still off, raises its events to a looper that has it.
    Block(1, 0, Clock::now(), Location(__FILE__, __LINE__)).get();
    checked->EnableMessageCheck(true);

    // A message that runs until the test lets it end, past its overdue threshold.
    std::promise<void> end_message;
    std::shared_future<void> message_may_end = end_message.get_future().share();
    ASSERT_NE(MainLooper()->PostDelayedTask([message_may_end] { message_may_end.wait(); }, 0,
                                            Location(__FILE__, __LINE__)),
              0u);
    ASSERT_TRUE(holding->WaitUntilHeld());

    std::promise<uint32_t> switcher_id;
    std::promise<uint64_t> switched;
    std::thread switcher([&] {
      switcher_id.set_value(platform::CurrentThreadId());
      checked->EnableMessageCheck(false);
      switched.set_value(holding->Mark());
    });
    const uint32_t switcher_thread = switcher_id.get_future().get();
    std::future<uint64_t> switch_returned = switched.get_future();
    EXPECT_TRUE(platform::WaitUntil([&] {
      return switch_returned.wait_for(milliseconds(0)) == std::future_status::ready ||
             platform::ThreadWaitsOnFutex(switcher_thread);
    }));
    holding->Release();
    ASSERT_EQ(switch_returned.wait_for(kWaitLimit), std::future_status::ready);
    const uint64_t mark = switch_returned.get();
    switcher.join();

    // Past the due time of the message's overdue-detect task, which the before event posts,
    // then past the message's after event.
    ASSERT_TRUE(holding->WaitForPost("watchdog_impl.cc:459"));
    WaitForMonitor(300);
    end_message.set_value();
    Block(1, 0, Clock::now(), Location(__FILE__, __LINE__)).get();
    WaitForMonitor(0);

    std::vector<std::string> late;
    for (const std::string& post : holding->PostsAfter(mark)) {
      if (std::find(reports.begin(), reports.end(), post) != reports.end()) late.push_back(post);
    }
    EXPECT_EQ(late, std::vector<std::string>{});
    checked->RemoveMessageObserver(1, observer);
  }
}

TEST_F(WatchdogScenarioTest, AMissingConfigurationIsRefusedAndSaid) {
  auto capture = test_support::LogCapture::OfThisThread();
  watchdog->SetCheckConfig(1, nullptr);
  std::vector<base::log::LogInfo> records =
      capture.WithMessage("SetCheckConfig without a configuration, looper id 1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file, "watchdog_impl.cc");
  EXPECT_EQ(records[0].line, 71);
  EXPECT_EQ(records[0].function, "SetCheckConfig");
  EXPECT_EQ(records[0].level, 1);
}

TEST_F(WatchdogScenarioTest, ConfigurationOfTheMainLooperReachesBothItsCheckers) {
  auto looper_observer = std::make_shared<RecordingObserver>();
  auto message_observer = std::make_shared<RecordingObserver>();
  // Set before any observer: creates both checkers of looper 1, neither started.
  watchdog->SetCheckConfig(1, std::make_unique<CheckConfig>(CheckConfig{600, 200, 200, 5000}));
  watchdog->AddLooperObserver(1, looper_observer);
  watchdog->AddMessageObserver(1, message_observer);
  watchdog->EnableMessageCheck(true);

  const Location below(__FILE__, __LINE__);
  const Location above(__FILE__, __LINE__);
  // 400 ms: overdue under the default threshold, not under 600.
  Block(1, 0, Clock::now() + milliseconds(400), below).get();
  Block(1, 0, Clock::now() + milliseconds(800), above).get();
  ASSERT_TRUE(looper_observer->WaitFor(Kind::kMessageOverdue));
  WaitForMonitor(700);

  auto named = [](RecordingObserver& observer, const Location& location) {
    std::vector<Report> found;
    for (const Report& report : observer.Reports()) {
      if (report.name == location.ToString()) found.push_back(report);
    }
    return found;
  };
  const std::vector<Report> below_messages = named(*message_observer, below);
  ASSERT_EQ(below_messages.size(), 2u);
  EXPECT_EQ(below_messages[0].kind, Kind::kMessageBeforeRun);
  EXPECT_EQ(below_messages[1].kind, Kind::kMessageAfterRun);
  EXPECT_TRUE(named(*looper_observer, below).empty());

  const std::vector<Report> above_messages = named(*message_observer, above);
  ASSERT_EQ(above_messages.size(), 3u);
  EXPECT_EQ(above_messages[1].kind, Kind::kMessageOverdueDetect);
  const std::vector<Report> above_looper = named(*looper_observer, above);
  ASSERT_EQ(above_looper.size(), 1u);
  EXPECT_EQ(above_looper[0].kind, Kind::kMessageOverdue);
  EXPECT_GE(above_looper[0].value, 600u);
  // The looper checker hears the after event first, so its report is posted just before.
  EXPECT_LT(above_looper[0].sequence, above_messages[2].sequence);
  ExpectAllOnMonitor(*looper_observer);
  ExpectAllOnMonitor(*message_observer);
}

// One check cycle of a watched looper, held up by a block as the looper checker's table
// describes, timed to the millisecond that tells a ping run right after the block from one run
// 10 ms later. The monitor looper is held by a gate while the observer is added, so that the
// cycle begins between the gate's end and a marker that runs right after the start task.
class WatchdogHeldUpCycleTest : public WatchdogScenarioTest {
 protected:
  struct HeldUpCycle {
    Clock::time_point began_after;
    Clock::time_point began_by;
    Clock::time_point block_until;
    // When a marker that the monitor runs just behind the cycle's timeout check ran.
    Clock::time_point timeout_checked_by;
    BlockTimes block;
    std::vector<Report> looper_reports;
    std::vector<Report> message_reports;

    // Whether the round kept to its times closely enough to tell: the cycle's start known
    // within a millisecond, the block begun well before the ping fell due and ended when asked.
    bool KeptToTime() const {
      return began_by - began_after <= milliseconds(1) &&
             block.start < began_after + milliseconds(190) &&
             block.end <= block_until + milliseconds(1);
    }
  };

  // Adds an observer for looper_id, which starts a cycle, and blocks that looper from `from`
  // to `to` after the cycle began; returns once the cycle's timeout and the report of its
  // ping are past, with the observer removed again.
  HeldUpCycle HoldUpCycle(int32_t looper_id, milliseconds from, milliseconds to) {
    auto observer = std::make_shared<RecordingObserver>();
    HeldUpCycle cycle;
    std::promise<void> gate_running;
    std::promise<void> added;
    std::promise<Clock::time_point> gate_end;
    std::promise<Clock::time_point> marker;
    std::shared_future<void> added_future = added.get_future().share();
    monitor->PostDelayedTask(
        [&gate_running, added_future, &gate_end] {
          gate_running.set_value();
          added_future.wait();
          gate_end.set_value(Clock::now());
        },
        0, FROM_HERE);
    gate_running.get_future().wait();
    watchdog->AddLooperObserver(looper_id, observer);
    monitor->PostDelayedTask([&marker] { marker.set_value(Clock::now()); }, 0, FROM_HERE);
    added.set_value();
    cycle.began_after = gate_end.get_future().get();
    cycle.began_by = marker.get_future().get();
    cycle.block_until = cycle.began_by + to;
    // Due with the timeout check, 400 ms after the cycle began, and posted after it: it runs
    // right behind it.
    std::promise<Clock::time_point> timeout_marker;
    monitor->PostDelayedTask(
        [&timeout_marker] { timeout_marker.set_value(Clock::now()); },
        static_cast<uint64_t>(
            std::max<int64_t>(MsSince(Clock::now(), cycle.began_by + milliseconds(400)), 0)),
        FROM_HERE);
    const int64_t delay_ms = MsSince(Clock::now(), cycle.began_by + from);
    cycle.block = Block(looper_id, static_cast<uint64_t>(std::max<int64_t>(delay_ms, 0)),
                        cycle.block_until, Location(__FILE__, __LINE__))
                      .get();
    cycle.timeout_checked_by = timeout_marker.get_future().get();
    // Past the cycle's timeout, 400 ms after it began, and past the report of its ping.
    WaitForMonitor(300);
    for (const Report& report : observer->Reports()) {
      (report.kind == Kind::kMessageOverdue ? cycle.message_reports : cycle.looper_reports)
          .push_back(report);
    }
    watchdog->RemoveLooperObserver(looper_id, observer);
    ExpectAllOnMonitor(*observer);
    return cycle;
  }

  // A loaded machine may hold a thread up at any moment: a round that did not keep to its
  // times, or whose looper was held up after the block, is tried again.
  static constexpr int kRounds = 6;
};

// Blocked from 100 ms to about 393 ms after the cycle began, the looper runs the ping, due at
// 200 ms, as soon as the block ends, inside the 400 ms that a cycle allows: no looper report,
// only the block's own, as a message that ran too long.
TEST_F(WatchdogHeldUpCycleTest, APingThatRunsWhenABlockEndsInTimeIsNotReported) {
  int kept_to_time = 0;
  std::vector<Report> reported;
  for (int round = 0; round < kRounds; ++round) {
    const HeldUpCycle cycle = HoldUpCycle(3, milliseconds(100), milliseconds(393));
    // A timeout check run late would miss a ping that ran 10 ms after the block too: such a
    // round cannot tell the two apart.
    if (!cycle.KeptToTime() || cycle.timeout_checked_by > cycle.block_until + milliseconds(10)) {
      continue;
    }
    ++kept_to_time;
    EXPECT_EQ(cycle.message_reports.size(), 1u);
    if (cycle.looper_reports.empty()) return;
    reported = cycle.looper_reports;
  }
  ASSERT_GT(kept_to_time, 0) << "no round kept to its times";
  ADD_FAILURE() << "every round was reported, the last with " << reported.size()
                << " reports, the first of kind " << static_cast<int>(reported[0].kind)
                << " and value " << reported[0].value;
}

// Blocked from 100 ms to 1000 ms: at about 400 ms overdue-detect with about 200; at about
// 1000 ms, as the block ends, overdue with about 800, the ping having run right after it.
TEST_F(WatchdogHeldUpCycleTest, APingHeldUpByABlockRunsRightAfterItAndIsReportedAbout800) {
  int kept_to_time = 0;
  int64_t ran_after_block_ms = 0;
  for (int round = 0; round < kRounds; ++round) {
    const HeldUpCycle cycle = HoldUpCycle(5, milliseconds(100), milliseconds(1000));
    if (!cycle.KeptToTime()) continue;
    ++kept_to_time;
    ASSERT_EQ(KindsOf(cycle.looper_reports),
              (std::vector<Kind>{Kind::kLooperOverdueDetect, Kind::kLooperOverdue}));
    const Report& detect = cycle.looper_reports[0];
    const Report& overdue = cycle.looper_reports[1];
    EXPECT_GE(detect.value, 200u);
    EXPECT_LE(detect.value, 200u + kLateMs);
    EXPECT_GE(MsSince(cycle.began_after, detect.at), 400);
    ASSERT_EQ(cycle.message_reports.size(), 1u);
    EXPECT_LT(detect.sequence, cycle.message_reports[0].sequence);
    EXPECT_LT(cycle.message_reports[0].sequence, overdue.sequence);
    // The ping ran overdue + 200 whole milliseconds after the cycle began, so no later than a
    // millisecond more than that after began_by.
    ran_after_block_ms =
        MsSince(cycle.block.end, cycle.began_by + milliseconds(overdue.value + 200 + 1));
    EXPECT_GE(overdue.value, 790u);
    if (ran_after_block_ms <= 4) return;
  }
  ASSERT_GT(kept_to_time, 0) << "no round kept to its times";
  ADD_FAILURE() << "the ping ran " << ran_after_block_ms << " ms or less after the block ended";
}

// A monitor looper that runs nothing by itself: it records each post with the text of its
// Location and its delay, and the test runs the posted tasks by hand. Posts may come from any
// thread; PostOrRunTask queues as from a thread other than the looper's, which it has none of.
class RecordingMonitor : public MonitorDouble {
 public:
  struct Post {
    std::string location;
    // None for PostOrRunTask, which takes no delay.
    std::optional<uint64_t> delay_ms;
  };

  uint64_t PostOrRunTask(Task task, Location location) override {
    return Add(std::move(task), location, std::nullopt);
  }
  uint64_t PostDelayedTask(Task task, uint64_t delay_ms, Location location) override {
    return Add(std::move(task), location, delay_ms);
  }
  bool RemoveMessage(uint64_t) override { return true; }
  const char* GetName() override { return "recording monitor"; }
  void* GetPlatformHandle() override { return nullptr; }

  // Runs the task of the post with this index (from 0) on the calling thread.
  void RunPost(size_t index) {
    Task task;
    {
      std::lock_guard lock(mutex);
      task = std::move(tasks.at(index));
    }
    task();
  }

  // The posts so far, once there are at least count of them; fewer when they do not come in
  // time.
  std::vector<Post> Posts(size_t count) {
    std::unique_lock lock(mutex);
    posted.wait_for(lock, kWaitLimit, [&] { return posts.size() >= count; });
    return posts;
  }

 private:
  uint64_t Add(Task task, const Location& location, std::optional<uint64_t> delay_ms) {
    std::lock_guard lock(mutex);
    posts.push_back({location.ToString(), delay_ms});
    tasks.push_back(std::move(task));
    posted.notify_all();
    return posts.size();
  }

  std::mutex mutex;
  std::condition_variable posted;
  std::vector<Post> posts;  // under mutex
  std::vector<Task> tasks;  // under mutex
};

// The Locations and delays of the watchdog's tasks are its output contract: reports and
// message names carry them. A looper checker of looper 2 and a message checker post to a
// monitor looper that only records, and the test runs their tasks by hand, through a cycle
// that runs late, a message that runs long and a healthy cycle. The thresholds differ from
// each other, so that each delay tells which of them it is made of.
TEST(WatchdogTaskTest, EachTaskIsPostedUnderItsLineWithItsDelay) {
  HostedEngine engine;
  const CheckConfig config{250, 300, 120, 5000};
  auto monitor = std::make_shared<RecordingMonitor>();
  auto observer = std::make_shared<RecordingObserver>();
  // Hears looper 2's messages, the pings among them, by name.
  auto events = std::make_shared<RecordingWatchdog>();
  std::shared_ptr<LooperCheckerImpl> checker =
      LooperCheckerImpl::Create(2, LooperById(2), events, monitor);
  checker->SetCheckConfig(std::make_unique<CheckConfig>(config));
  // Reports are posted only for a checker with observers.
  checker->AddObserver(observer);

  // Looper 2 is kept busy, so that the first cycle's ping waits past both thresholds.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_NE(LooperById(2)->PostDelayedTask([released] { released.wait(); }, 0, FROM_HERE), 0u);
  checker->StartLooperCheck(true);   // 0: delayed start
  checker->StartLooperCheck(false);  // 1: start, in place of the delayed one
  const Clock::time_point before_cycle = Clock::now();
  monitor->RunPost(1);  // the ping to looper 2; 2: timeout
  const Clock::time_point cycle_began = Clock::now();
  monitor->RunPost(2);  // the ping has not run: 3: overdue-detect report; 4: severe follow-up
  const uint64_t waited_at_most =
      static_cast<uint64_t>(MsSince(before_cycle, Clock::now())) + kClockGrainMs;
  monitor->RunPost(4);  // 5: severe-overdue-detect report
  checker->OnMessageBeforeRun(7, "task.cc:1");
  const Clock::time_point message_began = Clock::now();
  // Past the message threshold since the message began, and past both thresholds of the ping
  // since its cycle began.
  std::this_thread::sleep_until(std::max(
      message_began + milliseconds(config.message_overdue_ms + 5),
      cycle_began + milliseconds(config.check_interval_ms + config.looper_overdue_ms + 5)));
  checker->OnMessageAfterRun(7, "task.cc:1");  // 6: message overdue report
  // The ping runs, late: 7: overdue report; 8: the next start.
  release.set_value();
  ASSERT_EQ(monitor->Posts(9).size(), 9u);

  // A cycle whose ping is in time, under a looper threshold that no loaded machine reaches:
  // 9: timeout; once the ping has run, 10: the next start.
  CheckConfig patient = config;
  patient.looper_overdue_ms = 600'000;
  checker->SetCheckConfig(std::make_unique<CheckConfig>(patient));
  const Clock::time_point second_cycle = Clock::now();
  monitor->RunPost(8);
  ASSERT_EQ(monitor->Posts(11).size(), 11u);
  const int64_t ping_came_after = MsSince(second_cycle, Clock::now());

  // The message checker, for a message that is still running when its detect task runs.
  std::shared_ptr<MsgCheckerImpl> message_checker =
      MsgCheckerImpl::Create(1, LooperById(1), nullptr, monitor);
  message_checker->SetCheckConfig(std::make_unique<CheckConfig>(config));
  message_checker->AddObserver(observer);
  message_checker->OnMessageBeforeRun(9, "task.cc:2");  // 11: before report; 12: detect task
  monitor->RunPost(12);                                 // 13: overdue-detect report
  message_checker->OnMessageAfterRun(9, "task.cc:2");   // 14: after report

  struct Expected {
    const char* what;
    int32_t line;
    std::optional<uint64_t> delay_ms;
    // How much less than delay_ms the delay may be, for the one that counts from a time read.
    uint64_t less = 0;
  };
  const uint64_t interval = config.check_interval_ms;
  const Expected expected[] = {
      {"delayed start", 160, 3 * interval},
      {"start", 162, std::nullopt},
      {"timeout", 183, interval + config.looper_overdue_ms},
      {"overdue-detect report", 318, 0},
      {"severe follow-up", 251, config.severe_overdue_ms + interval, waited_at_most},
      {"severe-overdue-detect report", 338, 0},
      {"message overdue report", 278, 0},
      {"overdue report", 298, 0},
      {"start after the ping", 162, std::nullopt},
      {"timeout of the second cycle", 183, interval + patient.looper_overdue_ms},
      {"start after the second ping", 162, std::nullopt},
      {"message before report", 392, 0},
      {"message overdue-detect task", 459, config.message_overdue_ms},
      {"message overdue-detect report", 428, 0},
      {"message after report", 410, 0},
  };
  const std::vector<RecordingMonitor::Post> posts = monitor->Posts(std::size(expected));
  ASSERT_EQ(posts.size(), std::size(expected));
  for (size_t i = 0; i < posts.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(testing::Message() << i << ": " << e.what);
    EXPECT_EQ(posts[i].location, "watchdog_impl.cc:" + std::to_string(e.line));
    ASSERT_EQ(posts[i].delay_ms.has_value(), e.delay_ms.has_value());
    if (!e.delay_ms) continue;
    EXPECT_LE(posts[i].delay_ms.value(), e.delay_ms.value());
    EXPECT_GE(posts[i].delay_ms.value(), e.delay_ms.value() - e.less);
  }

  // The pings went to looper 2 under their own line, the second after its delay.
  std::vector<std::string> pings;
  for (const RecordingWatchdog::Event& event : events->Events()) {
    if (event.before && event.name.rfind("watchdog_impl.cc:", 0) == 0) pings.push_back(event.name);
  }
  EXPECT_EQ(pings, (std::vector<std::string>{"watchdog_impl.cc:172", "watchdog_impl.cc:172"}));
  EXPECT_GE(ping_came_after, static_cast<int64_t>(interval) - kClockGrainMs);
}

}  // namespace
}  // namespace base::threading
