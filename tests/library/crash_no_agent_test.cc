// The crash-report exports in a directory without the crash agent library.
#include <gtest/gtest.h>

#include "tests/support/loaded_module.h"

namespace library_test {
namespace {

void IgnoreCrash(void*, void*, uintptr_t, uintptr_t) {}

TEST(CrashNoAgentTest, EveryCrashExportReturnsFalseOnEveryCall) {
  const Exports& module = Module();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(module.InitVorda("text", &IgnoreCrash));
    EXPECT_FALSE(module.InitVorda("text", nullptr));
    EXPECT_FALSE(module.ReportPanic());
    EXPECT_FALSE(module.SetReportFile("name", "/var/log/file.log"));
    EXPECT_FALSE(module.SetUserId("user"));
  }
}

}  // namespace
}  // namespace library_test
