// The test crash agent "client_extension.dll": a double of the crash agent library that
// records every call with its arguments, one line per call, and answers as its switches say.
// Tests reach it with the platform's module lookup and these exported functions; every
// function may be called on any thread.
//
// Recorded lines, fields separated by "|", texts as UTF-8:
//   CreateVordaAgent
//   Initialize|handler|dir|dir|key|id|text|bundle|product|code|extra|number|b1|b2|b3|b4|b5
//   GetId|count|zeroed or dirty
//   AttachFile|agent id|process id|name|name length|path|path length
//   SetCustomValue|key|value
//   SetKeyValue|agent id|key|key length|value|value length
//   SetCrashCallback|set
//   SetCrtHandlerSetters|pure call setter|invalid parameter setter|terminate setter (hex)
//   SetOption|true or false|value
//   VordaCaptureContext
//   ReportException|code (hex)|flags|chained|address|parameter count|parameters zero or not|
//     context is the captured one or not|stack pointer set or not
#ifndef TESTS_SUPPORT_TEST_AGENT_H_
#define TESTS_SUPPORT_TEST_AGENT_H_

#include <cstddef>
#include <cstdint>

extern "C" {

// Switches of TestAgentSetSwitches.
inline constexpr uint32_t kRefuseProcessName = 1;  // SetCustomValue of procname_by_procid_*
inline constexpr uint32_t kEmptyId = 2;            // GetId writes nothing
inline constexpr uint32_t kFailAttachFile = 4;
inline constexpr uint32_t kFailSetKeyValue = 8;

// The id GetId writes unless kEmptyId is set.
inline constexpr char kTestAgentId[] = "test-agent-0001";

// Replaces the switches.
typedef void (*TestAgentSetSwitchesFunction)(uint32_t switches);
// Copies the recorded lines, each ending in "\n", into out when they fit in capacity bytes;
// returns their size either way.
typedef size_t (*TestAgentCallsFunction)(char* out, size_t capacity);
// Forgets the recorded lines (not the count of created agents).
typedef void (*TestAgentClearCallsFunction)();
// How many times CreateVordaAgent ran in this process.
typedef uint32_t (*TestAgentCreateCountFunction)();
// Calls every crash callback registered so far, in order of registration, as a crash would,
// with agent_data and the two values; returns how many were called.
typedef uint32_t (*TestAgentRaiseCrashFunction)(void* agent_data, uintptr_t first,
                                                uintptr_t second);

}  // extern "C"

#endif  // TESTS_SUPPORT_TEST_AGENT_H_
