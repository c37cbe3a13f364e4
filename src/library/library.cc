// The module's eight exports. Each runs on the host's calling thread and reports failure by
// its result only. The lines of Init, UnInit, the main looper's task and LogEventWithProperty
// go to the run-time library's standard output stream, each flushed as it ends. The module
// has no entry routine of its own: loading runs only the static set-up of module_statics.cc.
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "base/core/threading/engine/engine.h"
#include "base/core/threading/loopers/looper.h"
#include "base/core/threading/primitives/location.h"
#include "base/core/threading/primitives/module_lifetime.h"
#include "build_settings.h"
#include "library/crash_agent.h"
#include "library/include/marlo_ext.h"
#include "library/library_sites.h"
#include "platform/crash_context.h"
#include "platform/process.h"
#include "platform/runtime_handlers.h"
#include "util/text_conversion.h"
#include "util/time.h"

namespace {

constexpr char kEngineName[] = "calveroext";
constexpr int32_t kThreadPoolSize = 4;

static_assert(sizeof(HttpRequest) == 133, "the request crosses the module boundary");
static_assert(offsetof(HttpRequest, body) == 5);
constexpr char kRequestMethod[] = "POST";
constexpr char kRequestBody[] = "this is a test";

// Writes line and its newline to the standard output stream as one write, then flushes it.
// The stream, synchronised with the C library's stdout as it is by default, keeps a single
// write whole, so lines of concurrent callers do not interleave. The stream's width and fill,
// which are the host's, do not pad the line.
void WriteLine(std::string line) {
  line.push_back('\n');
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

// The stream is the host's own, so its number base and locale are the host's too; the
// timestamp goes in as decimal text whatever they are.
void WriteTimedLine(const char* text) { WriteLine(text + std::to_string(util::GetTimestamp())); }

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

constexpr uint32_t kPanicExceptionCode = 0xFFF00FFF;
constexpr int32_t kInitializeNumber = 5000;
constexpr int32_t kOptionValue = 0xA00000;
constexpr char16_t kAccountIdKey[] = u"account_id";
constexpr uint32_t kAccountIdKeyLength = 10;

uint32_t Length(const std::u16string& text) { return static_cast<uint32_t>(text.size()); }

}  // namespace

extern "C" {

MARLO_EXT_API void Init(void) {
  base::threading::EngineConfig config;
  config.with_main_looper = true;
  config.with_io_looper = true;
  config.with_worker_looper = true;
  config.with_file_looper = true;
  config.with_isolatework_looper = true;
  config.with_whiteboard_looper = true;
  config.thread_pool_size = kThreadPoolSize;
  base::threading::InitEngine(kEngineName, config);
  WriteTimedLine("Init at ");
  std::shared_ptr<base::threading::Looper> looper = base::threading::MainLooper();
  looper->PostDelayedTask([] { WriteTimedLine("MainLooper at "); }, 0,
                          base::threading::Location(library::library_sites::kMainLooperTask));
}

MARLO_EXT_API void UnInit(void) {
  base::threading::UnInitEngine();
  WriteTimedLine("UnInit at ");
}

MARLO_EXT_API void LogEventWithProperty(const char* a, const char* b, const char* c) {
  std::string line = "report ";
  line.append(TextOrEmpty(a)).append(" ").append(TextOrEmpty(b)).append(" ").append(TextOrEmpty(c));
  WriteLine(std::move(line));
}

MARLO_EXT_API int32_t RegisterHttpHandler(HttpHandler handler) {
  if (handler == nullptr) return 0;
  HttpRequest request;
  std::memset(&request, 0, sizeof(request));
  std::memcpy(request.method, kRequestMethod, sizeof(kRequestMethod));
  std::memcpy(request.body, kRequestBody, sizeof(kRequestBody));
  return handler(&request);
}

MARLO_EXT_API bool InitVorda(const char* text, CrashCallback callback) {
  const std::u16string handler = library::CrashHandlerPath();
  if (text == nullptr) return false;
  const std::u16string host_text = util::Utf8ToWide(text);
  CrashAgent* agent = library::GetVordaAgent();
  if (agent == nullptr) return false;
  const std::u16string dir = library::CrashDataDir();
  if (dir.empty()) return false;

  const std::u16string app_key = util::Utf8ToWide(MARLO_AGENT_APP_KEY);
  const std::u16string app_id = util::Utf8ToWide(MARLO_AGENT_APP_ID);
  const std::u16string bundle_id = util::Utf8ToWide(MARLO_AGENT_BUNDLE_ID);
  agent->ops->Initialize(agent, handler.c_str(), dir.c_str(), dir.c_str(), app_key.c_str(),
                         app_id.c_str(), host_text.c_str(), bundle_id.c_str(), u"calvero", u"marlo",
                         u"", kInitializeNumber, true, true, true, false, false);
  agent->ops->SetCustomValue(agent, u"is_pop_dialog", u"true");
  agent->ops->SetOption(agent, true, kOptionValue);
  const bool ok = library::SetProcessNameValue(agent, u"calvero_main");
  // The agent keeps the setters and the crash callback for the rest of the process: neither
  // this module nor the layer the setters lie in may be unmapped under it.
  base::threading::KeepModuleLoaded();
  const CrtHandlerSetters setters = {&platform::SetPureCallHandler,
                                     &platform::SetInvalidParameterHandler,
                                     &platform::SetTerminateHandler};
  agent->ops->SetCrtHandlerSetters(agent, &setters);
  if (!ok || callback == nullptr) return false;

  agent = library::GetVordaAgent();
  if (agent == nullptr) return false;
  library::CallbackContext* context = library::KeepCallbackContext(callback);
  agent->ops->SetCrashCallback(agent, &library::CrashCallbackTrampoline, context);
  return true;
}

MARLO_EXT_API bool ReportPanic(void) {
  CrashAgent* agent = library::GetVordaAgent();
  if (agent == nullptr) return false;
  VordaCaptureContextFunction capture = library::GetCaptureFunction();
  if (capture == nullptr) return false;

  platform::ProcessorContext context = {};
  capture(&context);
  platform::ExceptionRecord record = {};
  record.exception_code = kPanicExceptionCode;
  record.exception_flags = platform::kExceptionNoncontinuable;
  record.exception_record = nullptr;
  record.exception_address = nullptr;
  record.number_parameters = 0;
  platform::ExceptionPointers pointers = {&record, &context};
  agent->ops->ReportException(agent, &pointers);
  return true;
}

MARLO_EXT_API bool SetReportFile(const char* name, const char* file) {
  CrashAgent* agent = library::GetVordaAgent();
  if (agent == nullptr || name == nullptr || file == nullptr) return false;
  const std::u16string wide_name = util::Utf8ToWide(name);
  const std::u16string wide_file = util::Utf8ToWide(file);
  const uint32_t process_id = platform::CurrentProcessId();
  const std::u16string agent_id = library::AgentIdString(agent);
  return agent->ops->AttachFile(agent, agent_id.c_str(), process_id, wide_name.c_str(),
                                Length(wide_name), wide_file.c_str(), Length(wide_file)) == 0;
}

MARLO_EXT_API bool SetUserId(const char* id) {
  CrashAgent* agent = library::GetVordaAgent();
  const std::u16string agent_id = library::AgentIdString(agent);
  if (agent == nullptr || id == nullptr || agent_id.empty()) return false;
  const std::u16string wide_id = util::Utf8ToWide(id);
  return agent->ops->SetKeyValue(agent, agent_id.c_str(), kAccountIdKey, kAccountIdKeyLength,
                                 wide_id.c_str(), Length(wide_id)) == 0;
}

}  // extern "C"
