// The test crash agent. Built twice: as the full double, and with TEST_AGENT_WITHOUT_CAPTURE
// defined as a double that lacks the context capture export.
#include "tests/support/test_agent.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "library/include/marlo_crash_agent.h"
#include "platform/utf_codec.h"
#include "tests/support/agent_call_text.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with hidden symbols.
#define TEST_AGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the agent's operations and the test's exports share. The mutex is not recursive, so code
// that holds it must not call Record or Switches, which lock it themselves; that is why several
// functions below lock in a small inner block.
struct State {
  std::mutex mutex;
  std::string calls;  // written under mutex
  uint32_t switches = 0;
  uint32_t create_count = 0;
  // Every registration in order, duplicates included.
  std::vector<std::pair<CrashAgentCallback, void*>> callbacks;
  // The address last given to VordaCaptureContext. It is only compared, never read through, so the
  // context may be gone by then.
  const platform::ProcessorContext* captured = nullptr;
};

// Built on first use, so it is ready even for a call made during static initialization.
State& TheState() {
  static State state;
  return state;
}

void Record(const std::string& line) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls += line;
  state.calls += '\n';
}

uint32_t Switches() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.switches;
}

// Converts in two passes: the first, without a buffer, gives the size and the second fills the
// string. A null text becomes "(null)", which keeps it apart from an empty one in the recorded
// line.
std::string Utf8(const char16_t* text) {
  if (text == nullptr) return "(null)";
  const std::u16string_view wide(text);
  std::string out(platform::Utf16ToUtf8(wide.data(), wide.size(), nullptr, 0), '\0');
  platform::Utf16ToUtf8(wide.data(), wide.size(), out.data(), out.size());
  return out;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

using test_support::Address;
using test_support::Hex;

void Initialize(CrashAgent*, const char16_t* handler_path, const char16_t* data_dir,
                const char16_t* second_data_dir, const char16_t* app_key, const char16_t* app_id,
                const char16_t* host_text, const char16_t* bundle_id, const char16_t* product_name,
                const char16_t* code_name, const char16_t* extra_text, int32_t number, bool b1,
                bool b2, bool b3, bool b4, bool b5) {
  // The arguments are recorded in parameter order, so two swapped texts or flags show up as a
  // different line.
  Record("Initialize|" + Utf8(handler_path) + "|" + Utf8(data_dir) + "|" + Utf8(second_data_dir) +
         "|" + Utf8(app_key) + "|" + Utf8(app_id) + "|" + Utf8(host_text) + "|" + Utf8(bundle_id) +
         "|" + Utf8(product_name) + "|" + Utf8(code_name) + "|" + Utf8(extra_text) + "|" +
         std::to_string(number) + "|" + Bool(b1) + "|" + Bool(b2) + "|" + Bool(b3) + "|" +
         Bool(b4) + "|" + Bool(b5));
}

void GetId(CrashAgent*, char16_t* buffer, uint32_t count) {
  // Looks at count + 1 characters before anything is written, so the caller's buffer must have
  // room for a terminator beyond count. With a count of 40, the indices 0 to 40 must all be zero
  // for "zeroed".
  const bool zeroed = std::all_of(buffer, buffer + count + 1, [](char16_t c) { return c == 0; });
  Record("GetId|" + std::to_string(count) + "|" + (zeroed ? "zeroed" : "dirty"));
  // Leaves the buffer untouched, so a caller that zeroed it reads an empty id.
  if (Switches() & kEmptyId) return;
  const std::string id = kTestAgentId;
  // Each char widens to one char16_t, which is correct for an ASCII id. The id and its terminator
  // must fit in the caller's buffer.
  std::copy(id.begin(), id.end(), buffer);
  buffer[id.size()] = u'\0';
}

int32_t AttachFile(CrashAgent*, const char16_t* agent_id, uint32_t process_id, const char16_t* name,
                   uint32_t name_length, const char16_t* path, uint32_t path_length) {
  // The texts are read up to their terminators and the lengths recorded beside them, so a length
  // that disagrees with its text is visible. The call is recorded even when the switch makes it
  // fail.
  Record("AttachFile|" + Utf8(agent_id) + "|" + std::to_string(process_id) + "|" + Utf8(name) +
         "|" + std::to_string(name_length) + "|" + Utf8(path) + "|" + std::to_string(path_length));
  return (Switches() & kFailAttachFile) ? -1 : 0;
}

int32_t SetCustomValue(CrashAgent*, const char16_t* key, const char16_t* value) {
  const std::string key_text = Utf8(key);
  Record("SetCustomValue|" + key_text + "|" + Utf8(value));
  // rfind with position 0 can match only at the start, which makes this a prefix test. Other keys
  // are accepted even with the switch on, and a refusal returns 1, not the -1 of the other failing
  // operations.
  const bool refuse =
      (Switches() & kRefuseProcessName) && key_text.rfind("procname_by_procid_", 0) == 0;
  return refuse ? 1 : 0;
}

int32_t SetKeyValue(CrashAgent*, const char16_t* agent_id, const char16_t* key, uint32_t key_length,
                    const char16_t* value, uint32_t value_length) {
  Record("SetKeyValue|" + Utf8(agent_id) + "|" + Utf8(key) + "|" + std::to_string(key_length) +
         "|" + Utf8(value) + "|" + std::to_string(value_length));
  return (Switches() & kFailSetKeyValue) ? -1 : 0;
}

void SetCrashCallback(CrashAgent*, CrashAgentCallback callback, void* context) {
  Record(std::string("SetCrashCallback|") + (callback != nullptr ? "set" : "null"));
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Adds to the earlier registrations and does not replace them, so a callback registered twice
  // runs twice in TestAgentRaiseCrash.
  state.callbacks.emplace_back(callback, context);
}

void SetCrtHandlerSetters(CrashAgent*, const CrtHandlerSetters* setters) {
  // Only the addresses are recorded; the setters are not called.
  Record("SetCrtHandlerSetters|" + Address(setters->set_pure_call_handler) + "|" +
         Address(setters->set_invalid_parameter_handler) + "|" +
         Address(setters->set_terminate_handler));
}

void SetOption(CrashAgent*, bool enabled, int32_t value) {
  Record("SetOption|" + Bool(enabled) + "|" + std::to_string(value));
}

// Describes the exception by its properties, since addresses differ from run to run. The pointers,
// the exception record and the context must all be valid, as they are read directly.
void ReportException(CrashAgent*, platform::ExceptionPointers* pointers) {
  const platform::ExceptionRecord& record = *pointers->exception_record;
  // Covers the whole array, whatever number_parameters says.
  const bool parameters_zero =
      std::all_of(std::begin(record.exception_information), std::end(record.exception_information),
                  [](uintptr_t value) { return value == 0; });
  // Read under the lock but used after it is released, because Record locks again. In the build
  // without the capture export it stays null, so the context is reported as "other".
  const platform::ProcessorContext* captured = nullptr;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    captured = state.captured;
  }
  Record("ReportException|" + Hex(record.exception_code) + "|" +
         std::to_string(record.exception_flags) + "|" +
         (record.exception_record == nullptr ? "null" : "set") + "|" +
         (record.exception_address == nullptr ? "null" : "set") + "|" +
         std::to_string(record.number_parameters) + "|" + (parameters_zero ? "zero" : "nonzero") +
         "|" + (pointers->context_record == captured ? "captured" : "other") + "|" +
         (platform::ContextStackPointer(*pointers->context_record) != 0 ? "sp" : "nosp"));
}

const CrashAgentOps kOps = [] {
  // Starts zeroed, so an operation not assigned here would be a null pointer.
  CrashAgentOps ops = {};
  ops.Initialize = &Initialize;
  ops.GetId = &GetId;
  ops.AttachFile = &AttachFile;
  ops.SetCustomValue = &SetCustomValue;
  ops.SetKeyValue = &SetKeyValue;
  ops.SetCrashCallback = &SetCrashCallback;
  ops.SetCrtHandlerSetters = &SetCrtHandlerSetters;
  ops.SetOption = &SetOption;
  ops.ReportException = &ReportException;
  return ops;
}();

// The one agent of the process, static and handed out on each creation, so a caller must not free
// it.
CrashAgent g_agent = {&kOps};

}  // namespace

TEST_AGENT_EXPORT CrashAgent* CreateVordaAgent() {
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counted apart from the recorded lines, so the count survives TestAgentClearCalls.
    ++state.create_count;
  }
  Record("CreateVordaAgent");
  return &g_agent;
}

#ifndef TEST_AGENT_WITHOUT_CAPTURE
TEST_AGENT_EXPORT void VordaCaptureContext(platform::ProcessorContext* context) {
  platform::CaptureProcessorContext(context);
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Keeps the caller's address and not a copy, so that ReportException can tell whether it is
    // handed this very context.
    state.captured = context;
  }
  Record("VordaCaptureContext");
}
#endif

TEST_AGENT_EXPORT void TestAgentSetSwitches(uint32_t switches) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.switches = switches;
}

// Returns the size of the log whether or not it was copied, so a caller can ask with a null buffer
// first. With "VordaCaptureContext" and its line feed recorded, a capacity of 10 copies nothing
// and returns 20. No terminator is written, and a log that grew between two calls shows as a
// result above the capacity.
TEST_AGENT_EXPORT size_t TestAgentCalls(char* out, size_t capacity) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (out != nullptr && state.calls.size() <= capacity) {
    std::copy(state.calls.begin(), state.calls.end(), out);
  }
  return state.calls.size();
}

TEST_AGENT_EXPORT void TestAgentClearCalls() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Switches, callbacks, the creation count and the captured address stay as they are.
  state.calls.clear();
}

TEST_AGENT_EXPORT uint32_t TestAgentCreateCount() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.create_count;
}

TEST_AGENT_EXPORT uint32_t TestAgentRaiseCrash(void* agent_data, uintptr_t first,
                                               uintptr_t second) {
  std::vector<std::pair<CrashAgentCallback, void*>> callbacks;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The callbacks run from a copy with the lock released: one that calls back into the agent
    // reaches Record, which would deadlock if the mutex were still held.
    callbacks = state.callbacks;
  }
  // Each callback gets the caller's agent_data first and then the context from its own
  // registration. They run in order of registration on the calling thread, and the result is how
  // many ran, 0 when none is registered.
  for (const auto& [callback, context] : callbacks) callback(agent_data, context, first, second);
  return static_cast<uint32_t>(callbacks.size());
}
