#include "platform/runtime_handlers.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace platform {
namespace {

std::atomic<PureCallHandler> g_pure_call_handler{nullptr};
std::atomic<InvalidParameterHandler> g_invalid_parameter_handler{nullptr};

}  // namespace

PureCallHandler SetPureCallHandler(PureCallHandler handler) {
  return g_pure_call_handler.exchange(handler);
}

InvalidParameterHandler SetInvalidParameterHandler(InvalidParameterHandler handler) {
  return g_invalid_parameter_handler.exchange(handler);
}

TerminateHandler SetTerminateHandler(TerminateHandler handler) {
  return std::set_terminate(handler);
}

void OnPureCall() {
  if (PureCallHandler handler = g_pure_call_handler.load()) handler();
  std::fputs("pure virtual method called\n", stderr);
  std::terminate();
}

}  // namespace platform

// The C++ ABI calls this from the vtable slot of every pure virtual function. Defined here, it
// takes the place of the run-time library's own for every object loaded after this layer.
extern "C" [[noreturn]] PLATFORM_API void __cxa_pure_virtual() { platform::OnPureCall(); }
