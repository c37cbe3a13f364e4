#include "base/core/threading/primitives/thread_naming.h"

#include "platform/thread_name.h"

namespace base::threading {

void SetThreadName(const std::string& name) {
  if (name.empty()) return;
  platform::SetNativeThreadName(name.c_str());
}

void SetCurrentThreadName(const char* name) { platform::SetNativeThreadName(name); }

}  // namespace base::threading
