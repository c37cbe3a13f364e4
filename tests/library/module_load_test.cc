// Loading and unloading the module without calling an export: nothing runs but the static
// set-up, so no thread starts, nothing is written and the unload takes the module away.
#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/testing/thread_count.h"

namespace library_test {
namespace {

TEST(ModuleLoadTest, LoadAndUnloadStartNoThreadWriteNothingAndReallyUnload) {
  const size_t threads = platform::LiveThreadCount();
  ASSERT_GE(threads, 1u);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    platform::Module* module = platform::LoadModule(MARLO_EXT_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::FindModuleSymbol(module, "Init"), nullptr);
    EXPECT_EQ(platform::LiveThreadCount(), threads);
    platform::UnloadModule(module);
    EXPECT_EQ(platform::LiveThreadCount(), threads);
    EXPECT_EQ(platform::FindLoadedModule(MARLO_EXT_MODULE_PATH), nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace library_test
