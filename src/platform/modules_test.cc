/*
 * Exercises the module functions against real libraries: zlib from the system search, and this
 * layer's own library from the test's directory. Handles are compared by pointer, since dlopen
 * returns the same handle for a library that is already loaded. The last test turns to the thread
 * census, with its condition variable at namespace scope so that it lies in the executable's
 * image.
 */
#include "platform/modules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/testing/wait_limit.h"
#include "platform/thread_census.h"

namespace platform {
namespace {

TEST(ModulesTest, SearchPathLoadsSystemLibraryAndFindsItsSymbols) {
  Module* zlib = LoadModuleFromSearchPath("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  EXPECT_NE(FindModuleSymbol(zlib, "zlibVersion"), nullptr);
  EXPECT_EQ(FindModuleSymbol(zlib, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(FindModuleSymbol(zlib, nullptr), nullptr);
  EXPECT_EQ(FindModuleSymbol(nullptr, "zlibVersion"), nullptr);
  EXPECT_EQ(FindLoadedModule("libz.so.1"), zlib);
  UnloadModule(zlib);
  UnloadModule(nullptr);
}

// The unpinned half has to come first: once pinned, zlib stays mapped for the rest of this
// process.
TEST(ModulesTest, APinnedLibraryStaysLoadedWhenItIsUnloaded) {
  // Unpinned, the library goes with its last reference; this is what pinning changes.
  Module* zlib = LoadModuleFromSearchPath("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  UnloadModule(zlib);
  ASSERT_EQ(FindLoadedModule("libz.so.1"), nullptr);

  zlib = LoadModuleFromSearchPath("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  void* code = FindModuleSymbol(zlib, "zlibVersion");
  EXPECT_TRUE(PinModuleContaining(code));
  EXPECT_TRUE(PinModuleContaining(code)) << "pinning twice is harmless";
  UnloadModule(zlib);
  Module* still = FindLoadedModule("libz.so.1");
  EXPECT_EQ(still, zlib);
  UnloadModule(still);
}

TEST(ModulesTest, PinningTheExecutableIsHarmlessAndAnAddressOutsideEveryObjectFails) {
  static const int in_executable = 0;
  EXPECT_TRUE(PinModuleContaining(&in_executable));
  EXPECT_FALSE(PinModuleContaining(nullptr));
  int on_stack = 0;
  EXPECT_FALSE(PinModuleContaining(&on_stack));
}

TEST(ModulesTest, BadOrMissingNamesGiveNoModule) {
  // The cast gives the list one element type; a bare nullptr beside string literals would leave it
  // undeducible.
  for (const char* name : {static_cast<const char*>(nullptr), "", "no_such_library.so",
                           "client_extension_missing.dll"}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    EXPECT_EQ(LoadModuleFromSearchPath(name), nullptr);
    EXPECT_EQ(LoadModuleBesideExecutable(name), nullptr);
    EXPECT_EQ(LoadModule(name), nullptr);
    EXPECT_EQ(FindLoadedModule(name), nullptr);
  }
  // A path is not a name in the executable's directory.
  EXPECT_EQ(LoadModuleBesideExecutable("../libmarlo_platform.so"), nullptr);
}

TEST(ModulesTest, ExecutableDirectoryIsSearchedAfterTheStandardSearch) {
  // This layer's own library is built beside the test; the standard search may find it too,
  // so only the beside-executable loader is asked by name.
  Module* beside = LoadModuleBesideExecutable("libmarlo_platform.so");
  ASSERT_NE(beside, nullptr);
  // dlsym knows nothing of C++ names, so platform::CurrentProcessId() is asked for in its mangled
  // form.
  EXPECT_NE(FindModuleSymbol(beside, "_ZN8platform16CurrentProcessIdEv"), nullptr);
  EXPECT_EQ(FindLoadedModule("libmarlo_platform.so"), beside);
  // Two references are held here, one from the load and one from the find.
  UnloadModule(beside);
  UnloadModule(beside);
}

TEST(ModulesTest, ExecutablePathNamesThisTest) {
  const std::u16string path = ExecutablePath();
  const std::u16string suffix = u"/platform_modules_test";
  // Fatal, because a shorter path would make the subtraction below wrap and substr throw.
  ASSERT_GT(path.size(), suffix.size());
  EXPECT_EQ(path.front(), u'/');
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
}

std::mutex g_waiting_mutex;
std::condition_variable g_waiting_condition;
bool g_waiting_released = false;  // under g_waiting_mutex

TEST(ThreadCensusTest, SeesAThreadWaitingOnAConditionInAModulesMemory) {
  static const int in_executable = 0;
  Module* zlib = LoadModuleFromSearchPath("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  const void* in_zlib = FindModuleSymbol(zlib, "zlibVersion");
  EXPECT_FALSE(AnyThreadWaitsOnModuleData(&in_executable));
  std::thread waiter([] {
    std::unique_lock lock(g_waiting_mutex);
    g_waiting_condition.wait(lock, [] { return g_waiting_released; });
  });
  // Polled, since the new thread may not have reached its wait yet. The checks from here to the
  // join are non-fatal: returning early would destroy a joinable std::thread, which ends the
  // process.
  EXPECT_TRUE(platform::WaitUntil([&] { return AnyThreadWaitsOnModuleData(&in_executable); }));
  EXPECT_FALSE(AnyThreadWaitsOnModuleData(in_zlib)) << "the condition lies in the executable";
  int on_stack = 0;
  EXPECT_FALSE(AnyThreadWaitsOnModuleData(&on_stack));
  EXPECT_FALSE(AnyThreadWaitsOnModuleData(nullptr));
  {
    // Set under the mutex so that the change cannot fall between the waiter's check of the flag
    // and its going to sleep, where the notification would be lost.
    std::lock_guard lock(g_waiting_mutex);
    g_waiting_released = true;
  }
  g_waiting_condition.notify_all();
  waiter.join();
  UnloadModule(zlib);
}

}  // namespace
}  // namespace platform
