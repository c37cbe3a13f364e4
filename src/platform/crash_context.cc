/*
 * Captures the calling thread's registers into a raw buffer viewed as ucontext_t and reads the
 * stack pointer back from it.
 */
#include "platform/crash_context.h"

#include <ucontext.h>

#include <cstring>

namespace platform {

static_assert(sizeof(ProcessorContext::state) >= sizeof(ucontext_t));
static_assert(alignof(ProcessorContext) >= alignof(ucontext_t));
// Fields of 4, 4, 8, 8 and 4 bytes make 28, padded to 32 for the array; its 15 entries of 8 end at
// 152.
static_assert(sizeof(ExceptionRecord) == 152, "agents read the record at fixed offsets");
static_assert(offsetof(ExceptionRecord, exception_information) == 32);

void CaptureProcessorContext(ProcessorContext* context) {
  if (context == nullptr) return;
  std::memset(context->state, 0, sizeof(context->state));
  getcontext(reinterpret_cast<ucontext_t*>(context->state));
}

uintptr_t ContextStackPointer(const ProcessorContext& context) {
  const auto* state = reinterpret_cast<const ucontext_t*>(context.state);
  return static_cast<uintptr_t>(state->uc_mcontext.gregs[REG_RSP]);
}

}  // namespace platform
