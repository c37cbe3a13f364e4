/*
 * Names short-lived threads and reads each name back on the same thread, so the test runner's own
 * thread keeps its name.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/testing/native_thread_name.h"

namespace platform {
namespace {

TEST(ThreadNameTest, NamesTheCallingThreadCutToFifteenBytes) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Below the limit, exactly at it, and over it: the last name has 22 bytes and loses 7.
  const Case cases[] = {
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"calveroext.isolatework", "calveroext.isol"},
  };
  for (const auto& c : cases) {
    std::string seen;
    // The join comes before seen is compared, so the plain string needs no lock.
    std::thread([&] {
      SetNativeThreadName(c.name);
      seen = GetNativeThreadName();
    }).join();
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ThreadNameTest, EmptyOrNullNameChangesNothing) {
  std::string before, after_empty, after_null;
  std::thread([&] {
    // A known name comes first, so that a call that cleared or replaced it would show.
    SetNativeThreadName("kept");
    before = GetNativeThreadName();
    SetNativeThreadName("");
    after_empty = GetNativeThreadName();
    SetNativeThreadName(nullptr);
    after_null = GetNativeThreadName();
  }).join();
  EXPECT_EQ(before, "kept");
  EXPECT_EQ(after_empty, "kept");
  EXPECT_EQ(after_null, "kept");
}

}  // namespace
}  // namespace platform
