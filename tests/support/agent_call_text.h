// How the test crash agent writes numbers and addresses into its recorded calls, shared with
// the tests that build the lines they expect: the agent and the tests are separate binaries
// that must format alike.
#ifndef TESTS_SUPPORT_AGENT_CALL_TEXT_H_
#define TESTS_SUPPORT_AGENT_CALL_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace test_support {

// value in hexadecimal with a "0x" prefix ("0" for zero).
inline std::string Hex(uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%#llx", static_cast<unsigned long long>(value));
  return text;
}

// The address of a function, as Hex writes it.
template <typename Function>
std::string Address(Function function) {
  return Hex(reinterpret_cast<uintptr_t>(function));
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_AGENT_CALL_TEXT_H_
