// ThreadImpl: the one implementation of Thread, on the event-loop library's threads. The
// owner's thread alone touches joined and handle; data, name and entry are set before the start
// and only read by the new thread afterwards.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_THREAD_IMPL_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_THREAD_IMPL_H_

#include <uv.h>

#include <string>

#include "base/core/threading/loopers/thread.h"

namespace base::threading {

class ThreadImpl : public Thread {
 public:
  ThreadImpl(ThreadEntryFunction entry, void* data, const std::string& name);
  // Joins the thread when it was started and not yet joined, waiting for its entry to return.
  ~ThreadImpl() override;

  ThreadImpl(const ThreadImpl&) = delete;
  ThreadImpl& operator=(const ThreadImpl&) = delete;

  // Requests the start; false when the library could not start the thread. Called once, by
  // Thread::Create.
  bool Start();

  void* NativeHandle() override;
  bool Join() override;
  void ThreadMain() override;

 private:
  bool joined = false;
  void* data;
  std::string name;
  // Valid only while started is set.
  uv_thread_t handle{};
  bool started = false;
  ThreadEntryFunction entry;
};

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_THREAD_IMPL_H_
