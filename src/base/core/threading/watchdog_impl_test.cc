#include "base/core/threading/watchdog_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/threading/check_config.h"
#include "base/core/threading/engine.h"
#include "base/core/threading/location.h"
#include "base/core/threading/looper.h"
#include "base/core/threading/looper_check_observer.h"
#include "base/core/threading/looper_thread.h"
#include "platform/window_messages.h"

namespace base::threading {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bounds allow for a loaded machine running many sanitized test processes at once.
constexpr int64_t kLateMs = 2500;
// The checkers count whole steady-clock milliseconds, the test exact times.
constexpr int64_t kClockGrainMs = 2;
// How long a test waits for a report that must come.
constexpr auto kWaitLimit = std::chrono::seconds(60);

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

// The engine with all its loopers, run by a host thread that dispatches its window messages
// so that looper 1 runs too, and a watchdog of the test's own whose monitor looper has a
// thread of its own, so that the test knows that thread and can post markers to it.
class WatchdogScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    monitor_thread = std::make_unique<LooperThreadImpl>("watchdog_test.monitor", false);
    monitor = monitor_thread->GetLooper();
    watchdog = WatchdogImpl::Create(monitor);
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
    MainLooper()->PostDelayedTask([] { platform::PostQuitMessage(0); }, 0, FROM_HERE);
    host.join();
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

  std::thread host;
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

  // Each ping started the next cycle: a block now is still noticed.
  Block(2, 0, Clock::now() + milliseconds(1000), Location(__FILE__, __LINE__)).get();
  ASSERT_TRUE(observer->WaitFor(Kind::kLooperOverdue));
  EXPECT_EQ(observer->ReportsOf(Kind::kLooperOverdueDetect).size(), 1u);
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

  const std::vector<Report> reports = observer->Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, Kind::kLooperOverdueDetect);
  EXPECT_EQ(reports[1].kind, Kind::kMessageOverdue);
  EXPECT_EQ(reports[2].kind, Kind::kLooperOverdue);
  for (const Report& report : reports) EXPECT_EQ(report.looper_id, 3);
  EXPECT_EQ(reports[0].id, reports[2].id);

  // Overdue-detect about 200, from the timeout at about 400 ms.
  EXPECT_GE(reports[0].value, 200u);
  EXPECT_LE(reports[0].value, 200u + kLateMs);
  EXPECT_GE(MsSince(t0, reports[0].at), 400);
  // The message's own run time, about 900.
  EXPECT_EQ(reports[1].name, blocker.ToString());
  EXPECT_NEAR(static_cast<double>(reports[1].value),
              static_cast<double>(MsSince(times.start, times.end)), 50.0);
  EXPECT_GT(reports[1].value, 600u);
  // Overdue about 800: the ping ran once the block ended, about 1000 ms after the cycle began.
  EXPECT_GE(reports[2].value, 700u);
  EXPECT_LE(static_cast<int64_t>(reports[2].value),
            MsSince(t0, reports[2].at) - 200 + kClockGrainMs);
  ExpectAllOnMonitor(*observer);
}

TEST_F(WatchdogScenarioTest, LooperBlockedForTenSecondsIsReportedOnceAtEachStageOfOneCycle) {
  auto observer = std::make_shared<RecordingObserver>();
  const Clock::time_point t0 = Clock::now();
  watchdog->AddLooperObserver(4, observer);
  Block(4, 100, t0 + milliseconds(10000), Location(__FILE__, __LINE__));

  ASSERT_TRUE(observer->WaitFor(Kind::kLooperOverdue));
  WaitForMonitor(100);

  const std::vector<Report> detect = observer->ReportsOf(Kind::kLooperOverdueDetect);
  const std::vector<Report> severe = observer->ReportsOf(Kind::kLooperSevereOverdueDetect);
  const std::vector<Report> overdue = observer->ReportsOf(Kind::kLooperOverdue);
  ASSERT_EQ(detect.size(), 1u);
  ASSERT_EQ(severe.size(), 1u);
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(observer->ReportsOf(Kind::kMessageOverdue).size(), 1u);

  EXPECT_GE(detect[0].value, 200u);
  EXPECT_LE(detect[0].value, 200u + kLateMs);
  EXPECT_GE(severe[0].value, 5000u);
  EXPECT_LE(severe[0].value, 5000u + kLateMs);
  EXPECT_GE(MsSince(t0, severe[0].at), 5200);
  EXPECT_GE(overdue[0].value, 9700u);
  EXPECT_LE(overdue[0].value, 9800u + kLateMs);
  EXPECT_LT(detect[0].at, severe[0].at);
  EXPECT_LT(severe[0].at, overdue[0].at);
  // One cycle: the same looper and start-task id throughout.
  for (const Report* report : {&detect[0], &severe[0], &overdue[0]}) {
    EXPECT_EQ(report->looper_id, 4);
    EXPECT_EQ(report->id, detect[0].id);
  }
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
  const std::vector<Report> detect = observer->ReportsOf(Kind::kLooperOverdueDetect);
  const std::vector<Report> overdue = observer->ReportsOf(Kind::kLooperOverdue);
  ASSERT_EQ(detect.size(), 1u);
  ASSERT_EQ(overdue.size(), 1u);

  // The cycle begins at 600 ms, its ping is due at 800 ms and its timeout runs at 1000 ms.
  EXPECT_GE(MsSince(t0, detect[0].at), 1000);
  EXPECT_GE(detect[0].value, 200u);
  // The ping ran between the end of the block and the arrival of its report, overdue_ms
  // beyond its due time; so the cycle began in this window.
  const int64_t overdue_ms = static_cast<int64_t>(overdue[0].value);
  const int64_t began_no_later = MsSince(t0, overdue[0].at) - 200 - overdue_ms;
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

}  // namespace
}  // namespace base::threading
