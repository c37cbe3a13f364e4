// Handlers of faults that the C++ run-time library detects in the process: a call of a pure
// virtual function, an invalid parameter handed to a run-time function, and termination.
// Crash agents install their own through these setters. Each setter returns the handler it
// replaces and may be called on any thread.
#ifndef SRC_PLATFORM_RUNTIME_HANDLERS_H_
#define SRC_PLATFORM_RUNTIME_HANDLERS_H_

#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

using PureCallHandler = void (*)();
using InvalidParameterHandler = void (*)(const char16_t* expression, const char16_t* function,
                                         const char16_t* file, uint32_t line, uintptr_t reserved);
using TerminateHandler = void (*)();

// Called when a pure virtual function is called in a module that links the pure-call hook
// (marlo_platform_pure_call), or anywhere in a process that loads this layer ahead of the C++
// run-time library; the process is terminated after it returns. Null restores the run-time
// library's message and termination.
PLATFORM_API PureCallHandler SetPureCallHandler(PureCallHandler handler);

// What a call of a pure virtual function comes to: the handler set with SetPureCallHandler,
// then the run-time library's message and termination.
[[noreturn]] PLATFORM_API void OnPureCall();

// Stored for the run-time functions that check their parameters; the C++ run-time library
// here has no such checks, so nothing calls it.
PLATFORM_API InvalidParameterHandler SetInvalidParameterHandler(InvalidParameterHandler handler);

// std::set_terminate.
PLATFORM_API TerminateHandler SetTerminateHandler(TerminateHandler handler);

}  // namespace platform

#endif  // SRC_PLATFORM_RUNTIME_HANDLERS_H_
