// The interface of a crash agent library, for those who implement one. It compiles only as
// C++: it includes <cstddef> and <cstdint> and uses the platform layer's types. The library is
// named "client_extension.dll", lies beside the application or on the library search path, and
// exports two functions with C linkage:
//   CrashAgent* CreateVordaAgent(void);                 the agent, or null
//   void VordaCaptureContext(platform::ProcessorContext*);  fills in the caller's state
// The agent object's first member points to its table of operations; position N of the table
// is entry N - 1, and every operation takes the agent first. Texts are NUL-terminated UTF-16
// and lengths count UTF-16 units. The module calls the operations on any of the host's threads
// and never releases the agent; the slots marked reserved are never called.
#ifndef SRC_LIBRARY_INCLUDE_MARLO_CRASH_AGENT_H_
#define SRC_LIBRARY_INCLUDE_MARLO_CRASH_AGENT_H_

#include <cstddef>
#include <cstdint>

#include "platform/crash_context.h"
#include "platform/runtime_handlers.h"

extern "C" {

struct CrashAgent;

// What the agent calls on a crash, with an address of its own, the context it was given with
// the callback, and two further values.
typedef void (*CrashAgentCallback)(void* agent_data, void* context, uintptr_t first,
                                   uintptr_t second);

// The module's setters of its run-time fault handlers, so that the agent can install its own.
struct CrtHandlerSetters {
  platform::PureCallHandler (*set_pure_call_handler)(platform::PureCallHandler);
  platform::InvalidParameterHandler (*set_invalid_parameter_handler)(
      platform::InvalidParameterHandler);
  platform::TerminateHandler (*set_terminate_handler)(platform::TerminateHandler);
};

typedef void (*CrashAgentReserved)(CrashAgent* agent);

struct CrashAgentOps {
  // 1: configures the agent. The result is not read.
  void (*Initialize)(CrashAgent* agent, const char16_t* handler_path, const char16_t* data_dir,
                     const char16_t* second_data_dir, const char16_t* app_key,
                     const char16_t* app_id, const char16_t* host_text, const char16_t* bundle_id,
                     const char16_t* product_name, const char16_t* code_name,
                     const char16_t* extra_text, int32_t number, bool first_flag, bool second_flag,
                     bool third_flag, bool fourth_flag, bool fifth_flag);
  // 2: writes the agent's id into buffer, at most count units and a NUL.
  void (*GetId)(CrashAgent* agent, char16_t* buffer, uint32_t count);
  CrashAgentReserved reserved3;
  CrashAgentReserved reserved4;
  // 5: attaches a file to reports; 0 is success.
  int32_t (*AttachFile)(CrashAgent* agent, const char16_t* agent_id, uint32_t process_id,
                        const char16_t* name, uint32_t name_length, const char16_t* path,
                        uint32_t path_length);
  CrashAgentReserved reserved6;
  // 7: sets a custom value of reports; 0 is success.
  int32_t (*SetCustomValue)(CrashAgent* agent, const char16_t* key, const char16_t* value);
  // 8: sets a keyed value of reports; 0 is success.
  int32_t (*SetKeyValue)(CrashAgent* agent, const char16_t* agent_id, const char16_t* key,
                         uint32_t key_length, const char16_t* value, uint32_t value_length);
  // 9: registers what to call on a crash, with the context to hand back.
  void (*SetCrashCallback)(CrashAgent* agent, CrashAgentCallback callback, void* context);
  CrashAgentReserved reserved10;
  CrashAgentReserved reserved11;
  // 12: the setters are valid only during the call.
  void (*SetCrtHandlerSetters)(CrashAgent* agent, const CrtHandlerSetters* setters);
  CrashAgentReserved reserved13;
  // 14: an option of the agent.
  void (*SetOption)(CrashAgent* agent, bool enabled, int32_t value);
  CrashAgentReserved reserved15;
  // 16: reports an exception; the records are valid only during the call.
  void (*ReportException)(CrashAgent* agent, platform::ExceptionPointers* pointers);
};

struct CrashAgent {
  const CrashAgentOps* ops;
};

typedef CrashAgent* (*CreateVordaAgentFunction)();
typedef void (*VordaCaptureContextFunction)(platform::ProcessorContext* context);

}  // extern "C"

static_assert(offsetof(CrashAgentOps, Initialize) == 0 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, GetId) == 1 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, AttachFile) == 4 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, SetCustomValue) == 6 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, SetKeyValue) == 7 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, SetCrashCallback) == 8 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, SetCrtHandlerSetters) == 11 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, SetOption) == 13 * sizeof(void*));
static_assert(offsetof(CrashAgentOps, ReportException) == 15 * sizeof(void*));

#endif  // SRC_LIBRARY_INCLUDE_MARLO_CRASH_AGENT_H_
