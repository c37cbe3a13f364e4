#include "base/core/threading/primitives/thread_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/testing/native_thread_name.h"

namespace base::threading {
namespace {

TEST(ThreadNamingTest, NamedThreadReadsBackItsCutName) {
  std::string full, cut, pool;
  std::thread([&] {
    SetThreadName("calveroext.watchdog");
    full = platform::GetNativeThreadName();
    SetThreadName("base.log");
    cut = platform::GetNativeThreadName();
    SetCurrentThreadName("base.uv_thread_pool");
    pool = platform::GetNativeThreadName();
  }).join();
  EXPECT_EQ(full, "calveroext.watc");
  EXPECT_EQ(cut, "base.log");
  EXPECT_EQ(pool, "base.uv_thread_");
}

TEST(ThreadNamingTest, EmptyNameChangesNothing) {
  std::string after;
  std::thread([&] {
    SetThreadName("keep");
    SetThreadName("");
    SetCurrentThreadName("");
    SetCurrentThreadName(nullptr);
    after = platform::GetNativeThreadName();
  }).join();
  EXPECT_EQ(after, "keep");
}

}  // namespace
}  // namespace base::threading
