// Thread: the module's own thread object, a named operating-system thread that runs one
// callable with one untyped data pointer, can be joined, and joins itself when destroyed
// unjoined. Owned solely by whoever called Thread::Create; Join, NativeHandle and the
// destructor belong to that owner's thread and are never called on the thread itself.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_THREAD_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_THREAD_H_

#include <functional>
#include <memory>
#include <string>

namespace base::threading {

using ThreadEntryFunction = std::function<void(void*)>;

class Thread {
 public:
  virtual ~Thread() = default;

  // The started thread's handle; null when the start failed and after a successful join.
  virtual void* NativeHandle() = 0;
  // Waits without limit for the thread to end; true once it has been joined. False when the
  // thread never started.
  virtual bool Join() = 0;
  // The body that runs on the new thread: names it, then calls the entry with the data.
  virtual void ThreadMain() = 0;

  // Starts a thread named name (an empty name leaves it unnamed) that calls entry with data.
  // The thread may be running before this returns. When it cannot be started, a level-1
  // record says so, the entry never runs and the object's NativeHandle is null.
  static std::unique_ptr<Thread> Create(ThreadEntryFunction entry, void* data,
                                        const std::string& name);
};

// The calling thread's id in unsigned decimal, without sign, leading zeros or prefix.
std::string CurrentThreadIdText();

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_THREAD_H_
