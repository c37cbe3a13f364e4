/*
 * Checks that the null looper drops posts and destroys their tasks before the call returns, that
 * its other answers are fixed, and that a runnable message takes its name from its post site and
 * runs its task.
 */
#include "base/core/threading/loopers/looper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace base::threading {
namespace {

// A task whose captured object tells whether the task was destroyed and whether it ran.
struct Probe {
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // Member initialisers run in declaration order, so alive exists before watch refers to it.
  std::weak_ptr<int> watch = alive;
  bool ran = false;
};

TEST(EmptyLooperTest, DropsEveryPostAndDestroysItsTaskInsideTheCall) {
  struct Case {
    const char* what;
    uint64_t (*post)(Task task);
  };
  const Case cases[] = {
      {"PostOrRunTask",
       [](Task task) { return EmptyLooper->PostOrRunTask(std::move(task), FROM_HERE); }},
      {"PostDelayedTask",
       [](Task task) { return EmptyLooper->PostDelayedTask(std::move(task), 0, FROM_HERE); }},
      {"PostMsg", [](Task task) {
         return EmptyLooper->PostMsg(
             std::make_shared<RunnableMessageImpl>(std::move(task), FROM_HERE), 0);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe probe;
    bool ran = false;
    // Moving alive leaves the closure as the sole owner, so watch expires only when the last copy
    // of the task is gone.
    uint64_t id = c.post([alive = std::move(probe.alive), &ran] { ran = true; });
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(probe.watch.expired());
    EXPECT_FALSE(ran);
  }
}

TEST(EmptyLooperTest, AnswersAsTheNullLooper) {
  for (uint64_t id : {uint64_t{0}, uint64_t{1}, UINT64_MAX})
    EXPECT_TRUE(EmptyLooper->RemoveMessage(id));
  EXPECT_STREQ(EmptyLooper->GetName(), "empty");
  EXPECT_FALSE(EmptyLooper->IsIsolate());
  EXPECT_EQ(EmptyLooper->GetPlatformHandle(), nullptr);
  // Compares pointers: each call makes a separate object.
  EXPECT_NE(MakeEmptyLooper(), EmptyLooper);
}

TEST(RunnableMessageImplTest, IsNamedByItsPostSiteAndRunsItsTask) {
  int runs = 0;
  // The name keeps only the last path component: src/x/looper_thread and 57 give looper_thread:57.
  auto message = std::make_shared<RunnableMessageImpl>([&runs] { ++runs; },
                                                       Location("src/x/looper_thread", 57));
  EXPECT_STREQ(message->GetName(), "looper_thread:57");
  EXPECT_EQ(message->GetCode(), -1);
  EXPECT_EQ(message->GetValue(), 0);
  message->Run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace base::threading
