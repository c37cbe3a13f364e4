/*
 * Loads the module under test and the test crash agent at run time and turns their exports into
 * typed pointers, ending the process if a library or a name is not found. Module does this once
 * and shares the result, while each TestAgent looks its functions up anew and reads the recorded
 * calls as one text split into lines. A scoped directory gives tests a TMPDIR of their own.
 */
#include "tests/support/loaded_module.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/modules.h"
#include "platform/process.h"
#include "platform/utf_codec.h"

namespace library_test {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

template <typename Function>
Function Find(platform::Module* module, const char* name) {
  // The null check proves only that the name exists. The cast is unchecked, so Function must match
  // the export's real signature.
  auto function = reinterpret_cast<Function>(platform::FindModuleSymbol(module, name));
  if (function == nullptr) Fail(std::string("missing export ") + name);
  return function;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

const Exports& Module() {
  static const Exports exports = [] {
    platform::Module* module = platform::LoadModule(MARLO_EXT_MODULE_PATH);
    if (module == nullptr) Fail("cannot load " MARLO_EXT_MODULE_PATH);
    return ExportsOf(module);
  }();
  return exports;
}

Exports ExportsOf(platform::Module* module) {
  Exports exports;
  exports.Init = Find<InitFunction>(module, "Init");
  exports.UnInit = Find<UnInitFunction>(module, "UnInit");
  exports.LogEventWithProperty = Find<LogEventWithPropertyFunction>(module, "LogEventWithProperty");
  exports.RegisterHttpHandler = Find<RegisterHttpHandlerFunction>(module, "RegisterHttpHandler");
  exports.InitVorda = Find<InitVordaFunction>(module, "InitVorda");
  exports.ReportPanic = Find<ReportPanicFunction>(module, "ReportPanic");
  exports.SetReportFile = Find<SetReportFileFunction>(module, "SetReportFile");
  exports.SetUserId = Find<SetUserIdFunction>(module, "SetUserId");
  return exports;
}

TestAgent::TestAgent() {
  platform::Module* agent = platform::LoadModuleBesideExecutable("client_extension.dll");
  if (agent == nullptr) Fail("no client_extension.dll beside the test");
  set_switches_ = Find<TestAgentSetSwitchesFunction>(agent, "TestAgentSetSwitches");
  calls_ = Find<TestAgentCallsFunction>(agent, "TestAgentCalls");
  clear_calls_ = Find<TestAgentClearCallsFunction>(agent, "TestAgentClearCalls");
  create_count_ = Find<TestAgentCreateCountFunction>(agent, "TestAgentCreateCount");
  raise_crash_ = Find<TestAgentRaiseCrashFunction>(agent, "TestAgentRaiseCrash");
}

std::vector<std::string> TestAgent::AllCalls() const {
  // A call with no buffer returns the size needed. If the text grows from 40 to 55 bytes before
  // the copy, the sizes differ and the loop asks again.
  std::string text(calls_(nullptr, 0), '\0');
  // Calls may be recorded meanwhile; ask again until the copy fits.
  while (calls_(text.data(), text.size()) != text.size()) text.resize(calls_(nullptr, 0));
  return SplitLines(text);
}

std::vector<std::string> TestAgent::Calls() const {
  std::vector<std::string> calls = AllCalls();
  // Drops the entries for the agent's creation, which AllCalls keeps.
  std::erase(calls, "CreateVordaAgent");
  return calls;
}

std::string ExecutableDirectory() {
  const std::u16string wide = platform::ExecutablePath();
  // The first call measures, the second fills. The result ends before the last slash, so /a/b/test
  // gives /a/b.
  std::string path(platform::Utf16ToUtf8(wide.data(), wide.size(), nullptr, 0), '\0');
  platform::Utf16ToUtf8(wide.data(), wide.size(), path.data(), path.size());
  return path.substr(0, path.rfind('/'));
}

ScopedTemporaryDirectory::ScopedTemporaryDirectory() {
  static int made = 0;
  path_ = std::filesystem::temp_directory_path() /
          ("library_test_" + std::to_string(platform::CurrentProcessId()) + "_" +
           std::to_string(++made));
  // The process id and counter keep live directories apart, but an earlier process may have had
  // the same id and left its files.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
  // Set last, as temp_directory_path itself reads TMPDIR, and the directory now exists.
  tmpdir_.emplace("TMPDIR", path_.string());
}

ScopedTemporaryDirectory::~ScopedTemporaryDirectory() {
  tmpdir_.reset();
  std::error_code error;
  // With an error code a failed removal is ignored instead of throwing out of the destructor.
  std::filesystem::remove_all(path_, error);
}

}  // namespace library_test
