// The process-wide debug-output sink: text meant for an attached debugger. By default it
// goes to standard error; tests install a sink of their own to capture it. Callable on any
// thread; the sink is called with the sink lock held, so a sink must not write debug output.
#ifndef SRC_PLATFORM_DEBUG_OUTPUT_H_
#define SRC_PLATFORM_DEBUG_OUTPUT_H_

#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// Receives each text as UTF-8, without any terminator added.
using DebugOutputSink = void (*)(void* context, std::string_view text);

// Writes an 8-bit text (the text up to its NUL). A null text writes nothing.
PLATFORM_API void DebugOutput(const char* text);

// Writes a UTF-16 text (up to its NUL), converted to UTF-8. A null text writes nothing.
PLATFORM_API void DebugOutputWide(const char16_t* text);

// For tests: installs a sink; a null sink restores the default (standard error). The module
// never calls it.
PLATFORM_API void SetDebugOutputSinkForTesting(DebugOutputSink sink, void* context);

}  // namespace platform

#endif  // SRC_PLATFORM_DEBUG_OUTPUT_H_
