// The crash agent as the module sees it: the agent library "client_extension.dll", loaded once
// on first need and never unloaded, its agent object, and the pieces the crash-report exports
// build from: the crash handler's path, the crash data directory, the agent's id and the
// process-name value. Also the callback that the agent calls on a crash, with the contexts
// that carry the host's callbacks and live until the module is unloaded.
// Everything here may be called on any thread; loading is serialised by a mutex of its own.
#ifndef SRC_LIBRARY_CRASH_AGENT_H_
#define SRC_LIBRARY_CRASH_AGENT_H_

#include <cstdint>
#include <string>

#include "library/include/marlo_crash_agent.h"

namespace library {

inline constexpr char kAgentLibraryName[] = "client_extension.dll";
inline constexpr char kCreateAgentExport[] = "CreateVordaAgent";
inline constexpr char kCaptureContextExport[] = "VordaCaptureContext";

// Carries one host crash callback to CrashCallbackTrampoline. Held by shared ownership in the
// registry of kept contexts; its address is what the agent hands back.
struct CallbackContext {
  CrashAgentCallback callback = nullptr;
};

// The agent, loading the library and creating the agent on the first successful call; null
// when the library or its factory is missing or the factory gave null. A failure is not
// remembered: the next call tries again. Concurrent first calls load the library once.
CrashAgent* GetVordaAgent();

// The library's context capture function, looked up once the library is loaded; null while it
// is not loaded or lacks the export, and looked up again on the next call then.
VordaCaptureContextFunction GetCaptureFunction();

// "crashpad_handler.exe" in the executable's directory, as UTF-16; empty on error, after
// sending "InitVorda: crash handler path error" (a file-system error) or the same text with a
// final period (any other error) to the debug output.
std::u16string CrashHandlerPath();

// CrashHandlerPath for the given executable path.
std::u16string CrashHandlerPathBeside(const std::u16string& executable);

// The user's base directory (UserBaseDirectory: TMPDIR when set, else the user's cache
// directory) joined with "Nerovan" and "calvero", as UTF-16, made for the current user alone
// (MakePrivateDirectories). Empty when it cannot be found or made, after sending "InitVorda:
// data path error" to the debug output.
std::u16string CrashDataDir();

// The agent's id text (GetId with a zeroed buffer of 260 units and the count 259); empty for a
// null agent.
std::u16string AgentIdString(CrashAgent* agent);

// Sets the custom value "procname_by_procid_" followed by the process id to value. False for a
// null agent or when the agent does not answer 0.
bool SetProcessNameValue(CrashAgent* agent, const std::u16string& value);

// What the agent calls on a crash: passes its four arguments on to the host callback that the
// context holds; does nothing for a null context or a context without a callback.
void CrashCallbackTrampoline(void* agent_data, void* context, uintptr_t first, uintptr_t second);

// Makes a context for callback, keeps it until the module is unloaded together with every
// earlier one, and returns its address for the agent.
CallbackContext* KeepCallbackContext(CrashAgentCallback callback);

}  // namespace library

#endif  // SRC_LIBRARY_CRASH_AGENT_H_
