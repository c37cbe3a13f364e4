// The crash-report exports against the test agent beside the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/runtime_handlers.h"
#include "platform/testing/scoped_environment.h"
#include "tests/support/agent_call_text.h"
#include "tests/support/loaded_module.h"

namespace library_test {
namespace {

std::string Pid() { return std::to_string(platform::CurrentProcessId()); }

using test_support::Address;

// The agent's calls of a complete configuration, before the crash callback is registered.
std::vector<std::string> ConfigurationCalls(const std::string& host_text) {
  // The temporary directory is looked up on each call, so build the expected text while the
  // fixture's temporary directory is in force; a list kept from another test could name a
  // different path.
  const std::string data_dir =
      (std::filesystem::temp_directory_path() / "Nerovan" / "calvero").native();
  // Tests compare this list as a whole, so a call added, dropped or moved in the module's set-up
  // has to be matched here, in the same place.
  return {
      "Initialize|" + ExecutableDirectory() + "/crashpad_handler.exe|" + data_dir + "|" + data_dir +
          "|" MARLO_AGENT_APP_KEY "|" MARLO_AGENT_APP_ID "|" + host_text +
          "|" MARLO_AGENT_BUNDLE_ID "|calvero|marlo||5000|true|true|true|false|false",
      "SetCustomValue|is_pop_dialog|true",
      "SetOption|true|10485760",
      "SetCustomValue|procname_by_procid_" + Pid() + "|calvero_main",
      "SetCrtHandlerSetters|" + Address(&platform::SetPureCallHandler) + "|" +
          Address(&platform::SetInvalidParameterHandler) + "|" +
          Address(&platform::SetTerminateHandler),
  };
}

// Takes the first list by value, so a temporary is moved in and a named list stays as it was. The
// five configuration calls joined with one callback call give six entries.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct CrashCall {
  // The template argument of the RecordCrash that ran, which tells apart the host callbacks
  // sharing this one list.
  int which;
  void* agent_data;
  void* context;
  uintptr_t first;
  uintptr_t second;
};

std::mutex g_crash_mutex;
std::vector<CrashCall> g_crash_calls;  // written under g_crash_mutex

// A plain function pointer cannot capture state, so each kWhich makes a separate function with its
// own address, and the records go to globals.
template <int kWhich>
void RecordCrash(void* agent_data, void* context, uintptr_t first, uintptr_t second) {
  std::lock_guard<std::mutex> lock(g_crash_mutex);
  g_crash_calls.push_back({kWhich, agent_data, context, first, second});
}

// Members are destroyed in reverse order, so the temporary directory outlives the agent handle.
class CrashExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    agent_.SetSwitches(0);
    agent_.ClearCalls();
  }
  // A table test can end with a switch still set, as the one ending on kRefuseProcessName does.
  void TearDown() override { agent_.SetSwitches(0); }

  ScopedTemporaryDirectory temporary_;
  const Exports& module_ = Module();
  TestAgent agent_;
};

TEST_F(CrashExportsTest, InitVordaConfiguresTheAgentInOrderAndRegistersTheCallback) {
  const std::string text = "host \xE5\x8A\xA9\xE6\x89\x8B text";
  EXPECT_TRUE(module_.InitVorda(text.c_str(), &RecordCrash<0>));
  EXPECT_EQ(agent_.Calls(), Joined(ConfigurationCalls(text), {"SetCrashCallback|set"}));
}

TEST_F(CrashExportsTest, InitVordaMakesTheCrashDataDirectoryForTheUserAlone) {
  ASSERT_TRUE(module_.InitVorda("t", &RecordCrash<0>));
  const std::filesystem::path dir = temporary_.Path() / "Nerovan" / "calvero";
  // symlink_status does not follow links, so a symbolic link to a directory would fail here.
  EXPECT_EQ(std::filesystem::symlink_status(dir).type(), std::filesystem::file_type::directory);
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(CrashExportsTest, InitVordaReturnsFalseForEachMissingPiece) {
  struct Case {
    const char* name;
    const char* text;
    CrashCallback callback;
    uint32_t switches;
    std::vector<std::string> calls;
  };
  // Null text stops InitVorda before it calls the agent. The other two cases fail late: the full
  // configuration is still sent, even the handler setters that follow the refused process name,
  // and only the callback registration is absent.
  const Case cases[] = {
      {"null text", nullptr, &RecordCrash<0>, 0, {}},
      {"null callback", "t", nullptr, 0, ConfigurationCalls("t")},
      {"process name refused", "t", &RecordCrash<0>, kRefuseProcessName, ConfigurationCalls("t")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.ClearCalls();
    agent_.SetSwitches(c.switches);
    EXPECT_FALSE(module_.InitVorda(c.text, c.callback));
    EXPECT_EQ(agent_.Calls(), c.calls);
  }
}

void CollectDebugOutput(void* context, std::string_view text) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(text);
}

TEST_F(CrashExportsTest, InitVordaWithoutATemporaryDirectoryReportsAndCallsNoOperation) {
  // With the agent already loaded and its record then cleared, an empty list at the end means that
  // InitVorda itself made no call.
  module_.SetUserId("load the agent first");
  agent_.ClearCalls();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("crash_exports_test_" + Pid());
  // The unnamed stream closes at the end of this statement, so the file is on disk before TMPDIR
  // names it. A regular file there makes the temporary directory lookup fail.
  std::ofstream(file) << "not a directory";
  std::vector<std::string> debug;
  {
    const platform::ScopedEnvironment tmpdir("TMPDIR", file.string());
    platform::SetDebugOutputSinkForTesting(&CollectDebugOutput, &debug);
    EXPECT_FALSE(module_.InitVorda("t", &RecordCrash<0>));
    // The sink holds a pointer to the local vector, so it has to be taken out before that vector
    // goes.
    platform::SetDebugOutputSinkForTesting(nullptr, nullptr);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(debug, std::vector<std::string>{"InitVorda: data path error"});
  EXPECT_TRUE(agent_.Calls().empty());
}

TEST_F(CrashExportsTest, TwoInitVordaCallbacksEachReachTheirHostCallback) {
  ASSERT_TRUE(module_.InitVorda("first", &RecordCrash<1>));
  ASSERT_TRUE(module_.InitVorda("second", &RecordCrash<2>));
  {
    // The lock ends with this block because RecordCrash takes the same non-recursive mutex;
    // holding it across RaiseCrash would deadlock.
    std::lock_guard<std::mutex> lock(g_crash_mutex);
    g_crash_calls.clear();
  }
  int agent_data = 0;
  // A lower bound, since callbacks registered by earlier tests in the same process may run too;
  // those with which 0 are filtered out below. The all-ones argument would show any narrowing on
  // the way.
  EXPECT_GE(agent_.RaiseCrash(&agent_data, 11, ~uintptr_t{0}), 2u);
  std::lock_guard<std::mutex> lock(g_crash_mutex);
  std::vector<CrashCall> mine;
  for (const CrashCall& call : g_crash_calls) {
    if (call.which != 0) mine.push_back(call);
  }
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].which, 1);
  EXPECT_EQ(mine[1].which, 2);
  // Each registration has a context of its own, so the second InitVorda does not replace the first
  // one's host callback.
  EXPECT_NE(mine[0].context, mine[1].context);
  for (const CrashCall& call : mine) {
    EXPECT_EQ(call.agent_data, &agent_data);
    EXPECT_NE(call.context, nullptr);
    EXPECT_EQ(call.first, 11u);
    EXPECT_EQ(call.second, ~uintptr_t{0});
  }
}

TEST_F(CrashExportsTest, SetReportFilePassesTheAgentIdAndUtf16Lengths) {
  const std::string id = kTestAgentId;
  // "日志" is two UTF-16 units; the emoji in the path is a surrogate pair.
  const std::string name = "\xE6\x97\xA5\xE5\xBF\x97";
  // The length expected is 16: ten units up to the "a", two for the emoji and four for ".log".
  // Counted in UTF-8 bytes it would be 18.
  const std::string file = "/var/log/a\xF0\x9F\x98\x80.log";
  const std::string attach_tail = "|" + Pid() + "|" + name + "|2|" + file + "|16";
  struct Case {
    const char* label;
    const char* name;
    const char* file;
    uint32_t switches;
    bool result;
    std::vector<std::string> calls;
  };
  // Null arguments are turned down before the agent id is asked for, so those cases expect no call
  // at all.
  const Case cases[] = {
      {"accepted",
       name.c_str(),
       file.c_str(),
       0,
       true,
       {"GetId|259|zeroed", "AttachFile|" + id + attach_tail}},
      {"empty agent id is passed on",
       name.c_str(),
       file.c_str(),
       kEmptyId,
       true,
       {"GetId|259|zeroed", "AttachFile|" + attach_tail}},
      {"agent refuses",
       name.c_str(),
       file.c_str(),
       kFailAttachFile,
       false,
       {"GetId|259|zeroed", "AttachFile|" + id + attach_tail}},
      {"null name", nullptr, file.c_str(), 0, false, {}},
      {"null file", name.c_str(), nullptr, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    agent_.ClearCalls();
    agent_.SetSwitches(c.switches);
    EXPECT_EQ(module_.SetReportFile(c.name, c.file), c.result);
    EXPECT_EQ(agent_.Calls(), c.calls);
  }
}

TEST_F(CrashExportsTest, SetUserIdSetsAccountIdUnderTheAgentId) {
  const std::string id = kTestAgentId;
  struct Case {
    const char* label;
    const char* user;
    uint32_t switches;
    bool result;
    std::vector<std::string> calls;
  };
  // Unlike SetReportFile, an empty agent id ends the call here, and a null user id is turned down
  // only after GetId. The non-ASCII id is three UTF-16 units but five UTF-8 bytes, so its expected
  // length is 3.
  const Case cases[] = {
      {"accepted",
       "user-42",
       0,
       true,
       {"GetId|259|zeroed", "SetKeyValue|" + id + "|account_id|10|user-42|7"}},
      {"non-ASCII id",
       "\xC3\xA9t\xC3\xA9",
       0,
       true,
       {"GetId|259|zeroed", "SetKeyValue|" + id + "|account_id|10|\xC3\xA9t\xC3\xA9|3"}},
      {"agent refuses",
       "user-42",
       kFailSetKeyValue,
       false,
       {"GetId|259|zeroed", "SetKeyValue|" + id + "|account_id|10|user-42|7"}},
      {"empty agent id", "user-42", kEmptyId, false, {"GetId|259|zeroed"}},
      {"null id", nullptr, 0, false, {"GetId|259|zeroed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    agent_.ClearCalls();
    agent_.SetSwitches(c.switches);
    EXPECT_EQ(module_.SetUserId(c.user), c.result);
    EXPECT_EQ(agent_.Calls(), c.calls);
  }
}

TEST_F(CrashExportsTest, ReportPanicReportsTheCapturedStateAsANoncontinuableException) {
  // The second round shows that a report can be repeated and captures the state afresh each time.
  for (int round = 0; round < 2; ++round) {
    agent_.ClearCalls();
    EXPECT_TRUE(module_.ReportPanic());
    // The parentheses keep the preprocessor from splitting the macro's arguments at the comma
    // inside the braces.
    EXPECT_EQ(agent_.Calls(), (std::vector<std::string>{
                                  "VordaCaptureContext",
                                  "ReportException|0xfff00fff|1|null|null|0|zero|captured|sp"}));
  }
}

TEST_F(CrashExportsTest, ConcurrentCallsCreateTheAgentOnceAndKeepEveryContext) {
  // Half the threads set the user id, half initialise with a callback, all released at once;
  // in a process of its own this is the first use of the agent.
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Elements are char, not bool: vector<bool> packs its elements into shared words, so threads
  // writing neighbouring results would race.
  std::vector<char> results(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const bool ok = i % 2 == 0 ? module_.SetUserId("concurrent")
                                 : module_.InitVorda("concurrent", &RecordCrash<3>);
      results[i] = ok ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(results, std::vector<char>(kThreads, 1));
  EXPECT_EQ(agent_.CreateCount(), 1u);

  {
    std::lock_guard<std::mutex> lock(g_crash_mutex);
    g_crash_calls.clear();
  }
  agent_.RaiseCrash(nullptr, 0, 0);
  std::lock_guard<std::mutex> lock(g_crash_mutex);
  std::vector<void*> contexts;
  for (const CrashCall& call : g_crash_calls) {
    if (call.which == 3) contexts.push_back(call.context);
  }
  std::sort(contexts.begin(), contexts.end());
  // unique drops only adjacent duplicates, hence the sort. Threads 1, 3, 5 and 7 call InitVorda,
  // so four distinct contexts are expected; a lost registration or a shared context would give
  // fewer.
  EXPECT_EQ(std::unique(contexts.begin(), contexts.end()) - contexts.begin(), kThreads / 2);
}

}  // namespace
}  // namespace library_test
