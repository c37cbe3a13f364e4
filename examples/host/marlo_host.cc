// marlo_host: a small host of the module. Loads libmarlo_ext.so with the platform's loader,
// starts the engine on its main thread, dispatches that thread's window messages until the
// main looper has written its line, calls the event and request hooks and the four crash
// exports, stops the engine and prints what each call returned. The crash exports find the
// test crash agent when it lies beside the host.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>

#include "library/include/marlo_ext.h"
#include "platform/modules.h"
#include "platform/window_messages.h"

namespace {

constexpr char kMainLooperLine[] = "MainLooper at ";
constexpr uint32_t kDeadlineMs = 30000;
constexpr uintptr_t kDeadlineTimer = 1;

// Passes everything written to std::cout on and notes when a line starts with the main
// looper's text. The module writes to the same stream, as it shares the host's run-time.
class LineWatch : public std::streambuf {
 public:
  explicit LineWatch(std::streambuf* target) : target_(target) {}

  bool seen() const { return seen_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    Watch(ch);
    return target_->sputc(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Watch(s[i]);
    return target_->sputn(s, n);
  }
  int sync() override { return target_->pubsync(); }

 private:
  void Watch(char ch) {
    if (ch == '\n') {
      if (line_.rfind(kMainLooperLine, 0) == 0) seen_ = true;
      line_.clear();
    } else {
      line_.push_back(ch);
    }
  }

  std::streambuf* target_;
  std::string line_;
  bool seen_ = false;
};

bool g_deadline_passed = false;

void OnDeadline(platform::WindowHandle, uint32_t, uintptr_t, uint32_t) { g_deadline_passed = true; }

intptr_t DeadlineProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
  return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

// Dispatches this thread's window messages until watch has seen the main looper's line or the
// deadline has passed; returns whether the line came.
bool DispatchUntilMainLooperLine(const LineWatch& watch) {
  platform::WindowClass window_class = {};
  window_class.size = sizeof(window_class);
  window_class.procedure = &DeadlineProcedure;
  window_class.instance = platform::ProcessInstance();
  window_class.class_name = "marlo_host.deadline";
  platform::RegisterWindowClass(&window_class);
  const platform::WindowHandle deadline = platform::CreateWindow(
      window_class.class_name, platform::kMessageParent, platform::ProcessInstance());
  platform::SetTimer(deadline, kDeadlineTimer, kDeadlineMs, &OnDeadline);
  platform::WindowMessage message = {};
  while (!watch.seen() && !g_deadline_passed && platform::GetMessage(&message)) {
    platform::DispatchMessage(&message);
  }
  platform::DestroyWindow(deadline);
  return watch.seen();
}

int32_t PrintRequest(HttpRequest* request) {
  std::cout << "handler: " << request->method << " " << request->body << "\n" << std::flush;
  return 7;
}

void OnCrash(void*, void*, uintptr_t, uintptr_t) { std::cout << "crash callback\n" << std::flush; }

template <typename Function>
Function Find(platform::Module* module, const char* name) {
  auto function = reinterpret_cast<Function>(platform::FindModuleSymbol(module, name));
  if (function == nullptr) std::cerr << "marlo_host: missing export " << name << "\n";
  return function;
}

const char* Text(bool value) { return value ? "true" : "false"; }

}  // namespace

int main() {
  platform::Module* module = platform::LoadModule("libmarlo_ext.so");
  if (module == nullptr) {
    std::cerr << "marlo_host: cannot load libmarlo_ext.so\n";
    return 1;
  }
  const auto init = Find<InitFunction>(module, "Init");
  const auto uninit = Find<UnInitFunction>(module, "UnInit");
  const auto log_event = Find<LogEventWithPropertyFunction>(module, "LogEventWithProperty");
  const auto register_http = Find<RegisterHttpHandlerFunction>(module, "RegisterHttpHandler");
  const auto init_vorda = Find<InitVordaFunction>(module, "InitVorda");
  const auto report_panic = Find<ReportPanicFunction>(module, "ReportPanic");
  const auto set_report_file = Find<SetReportFileFunction>(module, "SetReportFile");
  const auto set_user_id = Find<SetUserIdFunction>(module, "SetUserId");
  if (!init || !uninit || !log_event || !register_http || !init_vorda || !report_panic ||
      !set_report_file || !set_user_id) {
    return 1;
  }

  LineWatch watch(std::cout.rdbuf());
  std::streambuf* original = std::cout.rdbuf(&watch);
  init();
  const bool main_looper_ran = DispatchUntilMainLooperLine(watch);
  std::cout << "main looper task ran: " << Text(main_looper_ran) << "\n";

  log_event("host_event", "source", "marlo_host");
  const int32_t answer = register_http(&PrintRequest);
  std::cout << "RegisterHttpHandler returned " << answer << "\n";

  std::cout << "InitVorda returned " << Text(init_vorda("marlo_host", &OnCrash)) << "\n";
  std::cout << "SetUserId returned " << Text(set_user_id("host-user-1")) << "\n";
  const std::string report_file =
      (std::filesystem::temp_directory_path() / "marlo_host_report.txt").native();
  std::cout << "SetReportFile returned "
            << Text(set_report_file("host report", report_file.c_str())) << "\n";
  std::cout << "ReportPanic returned " << Text(report_panic()) << "\n" << std::flush;

  uninit();
  std::cout.rdbuf(original);
  return main_looper_ran ? 0 : 2;
}
