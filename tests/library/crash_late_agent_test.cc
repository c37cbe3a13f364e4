// A crash agent library that appears after a failed load is found by the next call: the
// failure is not remembered.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/loaded_module.h"

namespace library_test {
namespace {

TEST(CrashLateAgentTest, AgentInstalledAfterAFailedLoadIsLoadedByTheNextCall) {
  const std::filesystem::path installed =
      std::filesystem::path(ExecutableDirectory()) / "client_extension.dll";
  std::filesystem::remove(installed);
  const Exports& module = Module();
  EXPECT_FALSE(module.SetUserId("user"));
  EXPECT_FALSE(module.ReportPanic());

  std::filesystem::copy_file(MARLO_TEST_AGENT_PATH, installed);
  EXPECT_TRUE(module.SetUserId("user"));
  EXPECT_TRUE(module.ReportPanic());
  std::filesystem::remove(installed);
}

}  // namespace
}  // namespace library_test
