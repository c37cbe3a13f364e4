#include "platform/crash_context.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CrashContextTest, CaptureRecordsTheCallersStack) {
  ProcessorContext context{};
  EXPECT_EQ(ContextStackPointer(context), 0u);
  int local = 0;
  CaptureProcessorContext(&context);
  const uintptr_t here = reinterpret_cast<uintptr_t>(&local);
  const uintptr_t sp = ContextStackPointer(context);
  // The capture runs one call deeper than this frame, so its stack pointer lies just below.
  EXPECT_LT(sp, here);
  EXPECT_LT(here - sp, 64u * 1024u);
  CaptureProcessorContext(nullptr);
}

}  // namespace
}  // namespace platform
