// Test access to the module and the test crash agent as a host sees them: the module is
// loaded with the platform's loader and its exports are looked up by name; the agent's
// recording functions are looked up in the agent library beside the test. Module() is loaded
// once per test process and never unloaded, like a host that keeps the module for its whole
// life; tests that load and unload the module themselves look its exports up with ExportsOf.
#ifndef TESTS_SUPPORT_LOADED_MODULE_H_
#define TESTS_SUPPORT_LOADED_MODULE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/include/marlo_ext.h"
#include "platform/modules.h"
#include "platform/testing/scoped_environment.h"
#include "tests/support/test_agent.h"

namespace library_test {

struct Exports {
  InitFunction Init = nullptr;
  UnInitFunction UnInit = nullptr;
  LogEventWithPropertyFunction LogEventWithProperty = nullptr;
  RegisterHttpHandlerFunction RegisterHttpHandler = nullptr;
  InitVordaFunction InitVorda = nullptr;
  ReportPanicFunction ReportPanic = nullptr;
  SetReportFileFunction SetReportFile = nullptr;
  SetUserIdFunction SetUserId = nullptr;
};

// The module's exports; every one is found, or the test process stops with a message.
const Exports& Module();

// The exports of a module the test loaded itself; as Module, every one is found or the test
// process stops.
Exports ExportsOf(platform::Module* module);

// The test agent beside the test executable, loaded by the test itself.
class TestAgent {
 public:
  // Loads the agent; the test process stops with a message when it is missing.
  TestAgent();

  void SetSwitches(uint32_t switches) const { set_switches_(switches); }
  void ClearCalls() const { clear_calls_(); }
  uint32_t CreateCount() const { return create_count_(); }
  uint32_t RaiseCrash(void* agent_data, uintptr_t first, uintptr_t second) const {
    return raise_crash_(agent_data, first, second);
  }
  // The recorded lines, without the agent's creation.
  std::vector<std::string> Calls() const;
  // Every recorded line.
  std::vector<std::string> AllCalls() const;

 private:
  TestAgentSetSwitchesFunction set_switches_;
  TestAgentCallsFunction calls_;
  TestAgentClearCallsFunction clear_calls_;
  TestAgentCreateCountFunction create_count_;
  TestAgentRaiseCrashFunction raise_crash_;
};

// The directory of the running test executable, UTF-8.
std::string ExecutableDirectory();

// Points TMPDIR at a fresh directory of its own for its lifetime, so that what the module
// makes under the user's temporary directory stays with the test and goes with it.
class ScopedTemporaryDirectory {
 public:
  ScopedTemporaryDirectory();
  ~ScopedTemporaryDirectory();
  ScopedTemporaryDirectory(const ScopedTemporaryDirectory&) = delete;
  ScopedTemporaryDirectory& operator=(const ScopedTemporaryDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  // TMPDIR pointing at path_, given back before the directory goes.
  std::optional<platform::ScopedEnvironment> tmpdir_;
};

}  // namespace library_test

#endif  // TESTS_SUPPORT_LOADED_MODULE_H_
