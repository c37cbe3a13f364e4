// Loading, starting, stopping and unloading the module again and again in one process, as a
// host does that updates the module, restarts it or manages it as a plug-in. Whatever the
// module has started must stay safe once the host has unloaded it: its threads may wake, and
// a reload, at the same address or elsewhere, must work like the first load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/testing/module_images.h"
#include "platform/testing/thread_count.h"
#include "platform/testing/thread_stacks.h"
#include "platform/testing/wait_limit.h"
#include "tests/support/host_thread.h"
#include "tests/support/loaded_module.h"

namespace library_test {
namespace {

constexpr int kCycles = 50;
// The logger's worker, which the module starts with its first record and keeps until the
// process ends.
constexpr size_t kThreadsTheModuleKeeps = 1;

const void* CodeOf(InitFunction init) { return reinterpret_cast<const void*>(init); }

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// Wakes every thread of the process, each unwinding its own stack, and checks that no stack
// leads into memory that is not mapped: a thread with such a stack would run there once its
// wait ends (and the unwinder, reading it, ends the process first).
void ExpectEveryThreadWakesSafely() {
  for (const platform::ThreadStack& stack : platform::WalkEveryThreadsStack()) {
    EXPECT_TRUE(stack.answered) << "thread " << stack.thread_id;
    for (void* frame : stack.frames) {
      EXPECT_TRUE(platform::IsInLoadedModule(frame))
          << "thread " << stack.thread_id << " returns to " << frame;
    }
  }
}

// With true, each time the module has really gone from memory its old range is kept busy, so
// that the next load puts it elsewhere.
class ModuleReloadTest : public testing::TestWithParam<bool> {};

TEST_P(ModuleReloadTest, EachCycleRunsTheMainLoopersTaskAddsNoThreadAndLeavesThreadsSafe) {
  const bool keep_old_range_busy = GetParam();
  std::optional<platform::AddressRange> first_range;
  if (keep_old_range_busy) {
    // Loaded and unloaded without a call, the module goes from memory; the first cycle then
    // loads it at another address.
    platform::Module* module = platform::LoadModule(MARLO_EXT_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    const void* code = CodeOf(ExportsOf(module).Init);
    const std::optional<platform::AddressRange> range = platform::ModuleAddressRange(code);
    ASSERT_TRUE(range.has_value());
    platform::UnloadModule(module);
    if (platform::IsInLoadedModule(code)) {
      GTEST_SKIP() << "an earlier test of this process kept the module loaded; each test needs a "
                      "process of its own, as CTest gives it";
    }
    ASSERT_TRUE(platform::ReserveAddressRange(*range));
    first_range = range;
  }
  const size_t threads_before = platform::BaselineThreadCount();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    platform::Module* module = platform::LoadModule(MARLO_EXT_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    const Exports exports = ExportsOf(module);
    if (first_range) {
      const auto code = reinterpret_cast<uintptr_t>(CodeOf(exports.Init));
      ASSERT_TRUE(code < first_range->begin || code >= first_range->end) << "loaded elsewhere";
    }
    {
      CoutCapture out;
      exports.Init();
      ASSERT_TRUE(
          DispatchUntil([&] { return CountStartingWith(out.ModuleLines(), "MainLooper") == 1; }));
      exports.UnInit();
    }
    const std::optional<platform::AddressRange> range =
        platform::ModuleAddressRange(CodeOf(exports.Init));
    ASSERT_TRUE(range.has_value());
    platform::UnloadModule(module);
    if (keep_old_range_busy && !platform::IsInLoadedModule(CodeOf(exports.Init))) {
      ASSERT_TRUE(platform::ReserveAddressRange(*range));
    }
    ASSERT_TRUE(platform::LiveThreadCountComesTo(threads_before + kThreadsTheModuleKeeps,
                                                 platform::kWaitLimit))
        << platform::LiveThreadCount() << " threads, " << threads_before << " before the first";
    ExpectEveryThreadWakesSafely();
  }
}

INSTANTIATE_TEST_SUITE_P(, ModuleReloadTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "OldRangeKeptBusy" : "InPlace";
                         });

uint32_t g_crashes = 0;

void CountCrash(void*, void*, uintptr_t, uintptr_t) { ++g_crashes; }

// The agent keeps the crash callback that the module handed it; a crash after the host has
// unloaded the module still goes through the module's code to the host's callback.
TEST(ModuleUnloadTest, ACrashAfterTheUnloadStillReachesTheHostsCallback) {
  ScopedTemporaryDirectory temporary;
  TestAgent agent;
  platform::Module* module = platform::LoadModule(MARLO_EXT_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  const Exports exports = ExportsOf(module);
  ASSERT_TRUE(exports.InitVorda("host text", &CountCrash));
  platform::UnloadModule(module);
  EXPECT_TRUE(platform::IsInLoadedModule(CodeOf(exports.Init)));
  EXPECT_EQ(agent.RaiseCrash(nullptr, 1, 2), 1u);
  EXPECT_EQ(g_crashes, 1u);
}

}  // namespace
}  // namespace library_test
