#include "library/crash_agent.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/debug_output.h"
#include "platform/modules.h"
#include "platform/private_directory.h"
#include "platform/process.h"

namespace library {
namespace {

constexpr char16_t kHandlerFileSystemError[] = u"InitVorda: crash handler path error";
constexpr char16_t kHandlerOtherError[] = u"InitVorda: crash handler path error.";
constexpr char16_t kDataPathError[] = u"InitVorda: data path error";
constexpr char kHandlerFileName[] = "crashpad_handler.exe";
constexpr char kDataDirVendor[] = "Nerovan";
constexpr char kDataDirProduct[] = "calvero";
constexpr char16_t kProcessNameKey[] = u"procname_by_procid_";
constexpr size_t kIdBufferUnits = 260;
constexpr uint32_t kIdCount = 259;

// Constant-initialised, so they are usable before and after every static constructor.
std::atomic<CrashAgent*> g_agent{nullptr};
std::atomic<VordaCaptureContextFunction> g_capture{nullptr};

// Serialise the first loads; what they load is published through the atomics above.
base::Mutex& LoaderMutex() {
  static base::Mutex mutex;
  return mutex;
}

base::Mutex& CaptureMutex() {
  static base::Mutex mutex;
  return mutex;
}

struct KeptContexts {
  base::Mutex mutex;
  std::vector<std::shared_ptr<CallbackContext>> contexts GUARDED_BY(mutex);
};

KeptContexts& Kept() {
  static KeptContexts kept;
  return kept;
}

}  // namespace

CrashAgent* GetVordaAgent() {
  if (CrashAgent* agent = g_agent.load(std::memory_order_acquire)) return agent;
  base::MutexLock lock(LoaderMutex());
  if (CrashAgent* agent = g_agent.load(std::memory_order_acquire)) return agent;
  platform::Module* module = platform::LoadModuleFromSearchPath(kAgentLibraryName);
  if (module == nullptr) module = platform::LoadModuleBesideExecutable(kAgentLibraryName);
  if (module == nullptr) return nullptr;
  auto create = reinterpret_cast<CreateVordaAgentFunction>(
      platform::FindModuleSymbol(module, kCreateAgentExport));
  if (create == nullptr) return nullptr;
  CrashAgent* agent = create();
  g_agent.store(agent, std::memory_order_release);
  return agent;
}

VordaCaptureContextFunction GetCaptureFunction() {
  if (auto capture = g_capture.load(std::memory_order_acquire)) return capture;
  base::MutexLock lock(CaptureMutex());
  if (auto capture = g_capture.load(std::memory_order_acquire)) return capture;
  platform::Module* module = platform::FindLoadedModule(kAgentLibraryName);
  if (module == nullptr) return nullptr;
  auto capture = reinterpret_cast<VordaCaptureContextFunction>(
      platform::FindModuleSymbol(module, kCaptureContextExport));
  g_capture.store(capture, std::memory_order_release);
  return capture;
}

std::u16string CrashHandlerPath() { return CrashHandlerPathBeside(platform::ExecutablePath()); }

std::u16string CrashHandlerPathBeside(const std::u16string& executable) {
  try {
    // An executable path that cannot be read is a file-system error like any other here.
    if (executable.empty()) {
      throw std::filesystem::filesystem_error(
          "executable path", std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const std::filesystem::path path(executable);
    return (path.parent_path() / kHandlerFileName).u16string();
  } catch (const std::filesystem::filesystem_error&) {
    platform::DebugOutputWide(kHandlerFileSystemError);
  } catch (const std::exception&) {
    platform::DebugOutputWide(kHandlerOtherError);
  }
  return {};
}

std::u16string CrashDataDir() {
  try {
    std::error_code error;
    // Not the shared temporary directory, where another user could make the first folder and
    // so keep this user from ever having one; and below the base, the crash data of this
    // user's process goes where no one else can read it, replace it or point it elsewhere.
    const std::filesystem::path base = platform::UserBaseDirectory(error);
    if (!error) {
      const std::filesystem::path dir =
          platform::MakePrivateDirectories(base, {kDataDirVendor, kDataDirProduct}, error);
      if (!error) return dir.u16string();
    }
  } catch (const std::exception&) {
    // A directory text that does not convert to UTF-16 is a data path error too.
  }
  platform::DebugOutputWide(kDataPathError);
  return {};
}

std::u16string AgentIdString(CrashAgent* agent) {
  if (agent == nullptr) return {};
  char16_t buffer[kIdBufferUnits] = {};
  agent->ops->GetId(agent, buffer, kIdCount);
  // Bounded by the buffer, so an agent that fills all of it without a NUL cannot take the
  // read beyond it.
  const char16_t* begin = buffer;
  const char16_t* end = std::find(begin, begin + kIdBufferUnits, u'\0');
  return std::u16string(begin, end);
}

bool SetProcessNameValue(CrashAgent* agent, const std::u16string& value) {
  if (agent == nullptr) return false;
  std::u16string key = kProcessNameKey;
  for (char c : std::to_string(platform::CurrentProcessId())) key.push_back(char16_t(c));
  return agent->ops->SetCustomValue(agent, key.c_str(), value.c_str()) == 0;
}

void CrashCallbackTrampoline(void* agent_data, void* context, uintptr_t first, uintptr_t second) {
  auto* callback_context = static_cast<CallbackContext*>(context);
  if (callback_context == nullptr || callback_context->callback == nullptr) return;
  callback_context->callback(agent_data, context, first, second);
}

CallbackContext* KeepCallbackContext(CrashAgentCallback callback) {
  auto context = std::make_shared<CallbackContext>();
  context->callback = callback;
  KeptContexts& kept = Kept();
  base::MutexLock lock(kept.mutex);
  kept.contexts.push_back(context);
  return context.get();
}

}  // namespace library
