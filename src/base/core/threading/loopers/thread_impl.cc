#include "base/core/threading/loopers/thread_impl.h"

#include <utility>

#include "base/core/threading/primitives/thread_naming.h"

namespace base::threading {
namespace {

// The start routine handed to the library: runs the body through the virtual table.
void ThreadEntry(void* arg) { static_cast<Thread*>(arg)->ThreadMain(); }

}  // namespace

ThreadImpl::ThreadImpl(ThreadEntryFunction entry, void* data, const std::string& name)
    : data(data), name(name), entry(std::move(entry)) {}

ThreadImpl::~ThreadImpl() {
  if (!joined) Join();
}

bool ThreadImpl::Start() {
  started = uv_thread_create(&handle, &ThreadEntry, this) == 0;
  return started;
}

void* ThreadImpl::NativeHandle() { return started ? &handle : nullptr; }

bool ThreadImpl::Join() {
  if (joined) return true;
  // A thread that never started has nothing to wait for.
  if (!started) return false;
  joined = uv_thread_join(&handle) == 0;
  if (joined) started = false;
  return joined;
}

void ThreadImpl::ThreadMain() {
  SetThreadName(name);
  entry(data);
}

}  // namespace base::threading
