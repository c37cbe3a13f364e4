/*
 * Exercises a checker's thresholds, observer list and message records through direct calls, with
 * only the empty looper behind it. Each test builds its own checker and looks at what can be read
 * back: the configuration, whether observers remain, or the log records captured under the name
 * watchdog_impl.cc. The last test feeds similar events to a MsgCheckerImpl, to pin down that it
 * stays silent where LooperCheckerImpl logs.
 */
#include "base/core/threading/watchdog/looper_checker_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/watchdog/check_config.h"
#include "base/core/threading/watchdog/msg_checker_impl.h"
#include "base/log/logger/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/silent_observer.h"

namespace base::threading {
namespace {

// Checkers made here have no engine behind them: they watch the empty looper and post to it.
std::shared_ptr<LooperCheckerImpl> MakeChecker() {
  return LooperCheckerImpl::Create(3, EmptyLooper, nullptr, EmptyLooper);
}

void ExpectConfig(const CheckConfig& actual, const CheckConfig& expected) {
  EXPECT_EQ(actual.message_overdue_ms, expected.message_overdue_ms);
  EXPECT_EQ(actual.looper_overdue_ms, expected.looper_overdue_ms);
  EXPECT_EQ(actual.check_interval_ms, expected.check_interval_ms);
  EXPECT_EQ(actual.severe_overdue_ms, expected.severe_overdue_ms);
}

TEST(LooperCheckerImplTest, NewCheckerHoldsTheDefaults) {
  // The default third value is 200 although its floor is 100, so the defaults pass through the
  // floors unchanged.
  ExpectConfig(MakeChecker()->GetCheckConfig(), CheckConfig{200, 200, 200, 5000});
}

TEST(LooperCheckerImplTest, SetCheckConfigRaisesEachValueToItsFloor) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    CheckConfig given;
    CheckConfig installed;
  };
  // The first row yields the floors themselves, the third lies one below each and the fourth
  // exactly on them. The second mixes both outcomes: 50 and 4000 rise to 200 and 5000, while 1000
  // and 150 stay. The last shows that the largest values are installed as given.
  const Case cases[] = {
      {{0, 0, 0, 0}, {200, 200, 100, 5000}},
      {{50, 1000, 150, 4000}, {200, 1000, 150, 5000}},
      {{199, 199, 99, 4999}, {200, 200, 100, 5000}},
      {{200, 200, 100, 5000}, {200, 200, 100, 5000}},
      {{kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.given.message_overdue_ms << " " << c.given.looper_overdue_ms << " "
                 << c.given.check_interval_ms << " " << c.given.severe_overdue_ms);
    std::shared_ptr<LooperCheckerImpl> checker = MakeChecker();
    checker->SetCheckConfig(std::make_unique<CheckConfig>(c.given));
    ExpectConfig(checker->GetCheckConfig(), c.installed);
  }
}

TEST(LooperCheckerImplTest, SetCheckConfigWithoutAConfigurationKeepsTheThresholds) {
  std::shared_ptr<LooperCheckerImpl> checker = MakeChecker();
  // These values lie above their floors and differ from the defaults, so a null argument that
  // reset the configuration would show.
  checker->SetCheckConfig(std::make_unique<CheckConfig>(CheckConfig{300, 400, 500, 6000}));
  checker->SetCheckConfig(nullptr);
  ExpectConfig(checker->GetCheckConfig(), CheckConfig{300, 400, 500, 6000});
}

TEST(LooperCheckerImplTest, RemoveObserverErasesOneMatchingEntryAndEmptyMatchesOnlyExpired) {
  std::shared_ptr<LooperCheckerImpl> checker = MakeChecker();
  auto kept = std::make_shared<SilentObserver>();
  auto dropped = std::make_shared<SilentObserver>();
  EXPECT_FALSE(checker->HasObservers());

  checker->AddObserver(kept);
  checker->AddObserver(kept);
  checker->AddObserver(dropped);
  // Only the test owned this observer, so its entry expires but stays in the list, which now has
  // two live entries and an expired one.
  dropped.reset();

  // The empty argument finds the expired entry, not a live one.
  checker->RemoveObserver(nullptr);
  checker->RemoveObserver(nullptr);
  EXPECT_TRUE(checker->HasObservers());
  // Each removal of a duplicated observer erases one of its entries.
  checker->RemoveObserver(kept);
  EXPECT_TRUE(checker->HasObservers());
  // A live observer that was never added matches nothing, so the remaining entry must stay.
  checker->RemoveObserver(std::make_shared<SilentObserver>());
  EXPECT_TRUE(checker->HasObservers());
  checker->RemoveObserver(kept);
  EXPECT_FALSE(checker->HasObservers());
}

TEST(LooperCheckerImplTest, ExpiredEntriesCountAsObserversUntilRemoved) {
  std::shared_ptr<LooperCheckerImpl> checker = MakeChecker();
  // The list holds the observer weakly, so it dies at the end of this statement and leaves only an
  // expired entry.
  checker->AddObserver(std::make_shared<SilentObserver>());
  EXPECT_TRUE(checker->HasObservers());
  checker->RemoveObserver(std::make_shared<SilentObserver>());
  EXPECT_TRUE(checker->HasObservers());
  checker->RemoveObserver(nullptr);
  EXPECT_FALSE(checker->HasObservers());
}

TEST(LooperCheckerImplTest, AfterEventWithoutMatchingRecordIsLoggedAndKeepsTheRecord) {
  auto records = test_support::LogCapture::OfFile("watchdog_impl.cc");
  std::shared_ptr<LooperCheckerImpl> checker = MakeChecker();

  struct Case {
    const char* what;
    uint64_t id;
    const char* name;
  };
  checker->OnMessageBeforeRun(5, "task.cc:10");
  const Case unmatched[] = {
      {"no record of the id", 6, "task.cc:10"},
      {"a record of another name", 5, "task.cc:11"},
      {"a name that is a prefix", 5, "task.cc:1"},
  };
  for (const Case& c : unmatched) {
    SCOPED_TRACE(c.what);
    checker->OnMessageAfterRun(c.id, c.name);
    std::vector<base::log::LogInfo> logged = records.Take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 1);
    // The line comes from the site constant and not from where the log statement stands, so moving
    // the checker's code must not change it.
    EXPECT_EQ(logged[0].line, 217);
    EXPECT_EQ(logged[0].function, "OnMessageAfterRun");
    EXPECT_EQ(logged[0].message, "Should not enter here, please check!");
  }

  // The record of id 5 survived the mismatches; its own after event matches, once.
  checker->OnMessageAfterRun(5, "task.cc:10");
  EXPECT_TRUE(records.Take().empty());
  // The matching event took the record away, so the same event repeated is unmatched and logged.
  checker->OnMessageAfterRun(5, "task.cc:10");
  EXPECT_EQ(records.Take().size(), 1u);
}

TEST(MsgCheckerImplTest, AfterEventWithoutMatchingRecordIsIgnoredSilently) {
  auto records = test_support::LogCapture::OfFile("watchdog_impl.cc");
  std::shared_ptr<MsgCheckerImpl> checker =
      MsgCheckerImpl::Create(1, EmptyLooper, nullptr, EmptyLooper);
  checker->OnMessageBeforeRun(5, "task.cc:10");
  // An unknown id, a known id under another name, the match, and the match repeated: three of the
  // four find no record, and none may log.
  checker->OnMessageAfterRun(6, "task.cc:10");
  checker->OnMessageAfterRun(5, "task.cc:11");
  checker->OnMessageAfterRun(5, "task.cc:10");
  checker->OnMessageAfterRun(5, "task.cc:10");
  EXPECT_TRUE(records.Take().empty());
}

}  // namespace
}  // namespace base::threading
