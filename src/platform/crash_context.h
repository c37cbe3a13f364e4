// The records a crash report is made of: the processor state of a thread, an exception
// record describing what happened, and the pair of pointers that hands both to a crash agent.
// Plain data laid out as crash agents expect them; the capture of the calling thread's state
// may be called on any thread.
#ifndef SRC_PLATFORM_CRASH_CONTEXT_H_
#define SRC_PLATFORM_CRASH_CONTEXT_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// The processor state of one thread: storage for the system's user context (registers,
// signal mask, floating-point state), filled by CaptureProcessorContext.
struct ProcessorContext {
  alignas(16) unsigned char state[968];
};

// Exception flag: execution cannot continue after the exception.
inline constexpr uint32_t kExceptionNoncontinuable = 1;
inline constexpr size_t kExceptionMaximumParameters = 15;

struct ExceptionRecord {
  uint32_t exception_code;
  uint32_t exception_flags;
  ExceptionRecord* exception_record;  // a chained record, or null
  void* exception_address;
  uint32_t number_parameters;
  uintptr_t exception_information[kExceptionMaximumParameters];
};

struct ExceptionPointers {
  ExceptionRecord* exception_record;
  ProcessorContext* context_record;
};

// Fills context with the calling thread's processor state as it is inside this call. A null
// context does nothing.
PLATFORM_API void CaptureProcessorContext(ProcessorContext* context);

// The stack pointer held by a captured context; 0 for a context that was never filled.
PLATFORM_API uintptr_t ContextStackPointer(const ProcessorContext& context);

}  // namespace platform

#endif  // SRC_PLATFORM_CRASH_CONTEXT_H_
