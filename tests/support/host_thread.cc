/*
 * Captures std::cout by swapping its stream buffer, and runs the calling thread's message loop
 * until a condition holds or a timer gives up. The timer's callback sets a file-wide flag that
 * DispatchUntil reads between messages.
 */
#include "tests/support/host_thread.h"

#include <iostream>

#include "platform/window_messages.h"

namespace library_test {
namespace {

constexpr uint32_t kDeadlineMs = 60000;
constexpr uintptr_t kDeadlineTimer = 1;
constexpr char kDeadlineClass[] = "library_test.deadline";

bool g_deadline_passed = false;

void OnDeadline(platform::WindowHandle, uint32_t, uintptr_t, uint32_t) { g_deadline_passed = true; }

intptr_t DeadlineProcedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
  return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

platform::WindowHandle CreateDeadlineWindow() {
  static const bool registered = [] {
    platform::WindowClass window_class = {};
    window_class.size = sizeof(window_class);
    window_class.procedure = &DeadlineProcedure;
    window_class.instance = platform::ProcessInstance();
    window_class.class_name = kDeadlineClass;
    return platform::RegisterWindowClass(&window_class);
  }();
  (void)registered;
  return platform::CreateWindow(kDeadlineClass, platform::kMessageParent,
                                platform::ProcessInstance());
}

}  // namespace

// buffer_ is declared before original_, so it already exists when std::cout is pointed at it. The
// destructor puts the old buffer back before buffer_ is destroyed.
CoutCapture::CoutCapture() : original_(std::cout.rdbuf(buffer_.rdbuf())) {}

CoutCapture::~CoutCapture() { std::cout.rdbuf(original_); }

std::vector<std::string> CoutCapture::ModuleLines() const {
  std::vector<std::string> lines;
  std::istringstream in(buffer_.str());
  std::string line;
  while (std::getline(in, line)) {
    // getline reaches the end of the text only when no newline closed the line.
    if (in.eof()) break;  // an unfinished line
    for (const char* prefix : {"Init at ", "MainLooper at ", "UnInit at ", "report"}) {
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

bool DispatchUntil(const std::function<bool()>& done) {
  // A call that timed out earlier leaves the flag set.
  g_deadline_passed = false;
  const platform::WindowHandle deadline = CreateDeadlineWindow();
  platform::SetTimer(deadline, kDeadlineTimer, kDeadlineMs, &OnDeadline);
  platform::WindowMessage message = {};
  // GetMessage blocks while the queue is empty, so the timer also wakes a loop that nothing else
  // would.
  while (!done() && !g_deadline_passed && platform::GetMessage(&message)) {
    platform::DispatchMessage(&message);
  }
  platform::DestroyWindow(deadline);
  // Asked once more because the deadline may have ended the loop; done must therefore bear
  // repeated calls.
  return done();
}

void DispatchQueued() {
  platform::WindowMessage message = {};
  while (platform::PeekMessage(&message, true)) platform::DispatchMessage(&message);
}

}  // namespace library_test
