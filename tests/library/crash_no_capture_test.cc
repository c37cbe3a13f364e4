// A crash agent library without the context capture export: the panic report fails, every
// other export works.
#include <gtest/gtest.h>

#include "tests/support/loaded_module.h"

namespace library_test {
namespace {

void IgnoreCrash(void*, void*, uintptr_t, uintptr_t) {}

TEST(CrashNoCaptureTest, ReportPanicFailsWhileTheOtherExportsWork) {
  ScopedTemporaryDirectory temporary;
  const Exports& module = Module();
  TestAgent agent;
  EXPECT_FALSE(module.ReportPanic());
  EXPECT_TRUE(module.InitVorda("text", &IgnoreCrash));
  EXPECT_TRUE(module.SetUserId("user"));
  EXPECT_TRUE(module.SetReportFile("name", "/var/log/file.log"));
  agent.ClearCalls();
  EXPECT_FALSE(module.ReportPanic());
  EXPECT_TRUE(agent.Calls().empty());
}

}  // namespace
}  // namespace library_test
