/*
 * Creates and starts named threads for their callers, and gives the calling thread's id as text.
 */
#include "base/core/threading/loopers/thread.h"

#include <utility>

#include "base/core/threading/loopers/thread_impl.h"
#include "base/core/threading/primitives/module_lifetime.h"
#include "base/log/statement/log_statement.h"
#include "platform/process.h"

namespace base::threading {

std::unique_ptr<Thread> Thread::Create(ThreadEntryFunction entry, void* data,
                                       const std::string& name) {
  // The thread runs this module's code for as long as it lives.
  KeepModuleLoaded();
  auto thread = std::make_unique<ThreadImpl>(std::move(entry), data, name);
  // A failed start is only logged: the caller still gets a non-null object, whose Join returns
  // false without waiting.
  if (!thread->Start()) BASE_LOG(log::kFault) << "thread start failed:" << name;
  return thread;
}

std::string CurrentThreadIdText() { return std::to_string(platform::CurrentThreadId()); }

}  // namespace base::threading
