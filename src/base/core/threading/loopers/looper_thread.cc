#include "base/core/threading/loopers/looper_thread.h"

#include <utility>

#include "base/core/threading/loopers/looper_thread_sites.h"
#include "base/core/threading/loopers/message_looper_default.h"
#include "base/core/threading/loopers/message_looper_platform.h"
#include "base/core/threading/loopers/message_looper_win.h"
#include "base/core/threading/primitives/thread_slots.h"
#include "base/log/statement/log_statement.h"
#include "platform/com_apartment.h"
#include "platform/thread_handles.h"

namespace base::threading {
namespace {

// The slot's name as the slot functions take it, made once: every post looks it up.
const std::string& LooperThreadSlotName() {
  static const std::string* const kName = new std::string(kLooperThreadSlot);
  return *kName;
}

}  // namespace

std::shared_ptr<Looper> Looper::Current() {
  if (LooperThread* looper_thread = LooperThread::Current()) return looper_thread->GetLooper();
  return EmptyLooper;
}

LooperThread* LooperThread::Current() {
  // Asked on every post: the slot is looked up again only when the thread's slots changed.
  thread_local uint64_t seen_changes = 0;
  thread_local LooperThread* current = nullptr;
  const uint64_t changes = ThreadSlotChanges();
  if (changes != seen_changes) {
    current = static_cast<LooperThread*>(GetThreadSlot(LooperThreadSlotName()));
    seen_changes = changes;
  }
  return current;
}

bool LooperThread::IsCurrent(const std::shared_ptr<Looper>& looper) {
  LooperThread* looper_thread = Current();
  return looper_thread != nullptr && looper_thread->GetLooper() == looper;
}

LooperThreadImpl::LooperThreadImpl(const std::string& name, bool isolate)
    : start_signal(std::make_unique<base::signal_mutex>()) {
  // The new thread's body: registers the thread, makes its looper, signals the creator, runs
  // the looper until it is terminated and clears the thread's slots.
  auto entry = [this, name, isolate](void*) {
    platform::CoInitializeEx(nullptr, platform::kCoinitMultithreaded);
    EnsureThreadSlots();
    SetThreadSlot(LooperThreadSlotName(), this, [](void*) {});
    looper = std::make_shared<MessageLooperDefault>(name.c_str(), isolate);
    thread_id = CurrentThreadIdText();
    BASE_LOG_SITE(log::kInfo, looper_thread_sites::kLooperStarted)
        << "initialize looper. looper name:" << name << "looper thread id:" << thread_id;
    start_signal->Signal();
    looper->Run();
    ClearThreadSlots();
    platform::CoUninitialize();
  };
  thread = Thread::Create(std::move(entry), nullptr, name);
  handle = thread->NativeHandle();
  // A thread that did not start never signals; Thread::Create has logged the failure.
  if (handle == nullptr) return;
  start_signal->Wait();
}

LooperThreadImpl::LooperThreadImpl(std::shared_ptr<Looper> looper) : looper(std::move(looper)) {
  handle = platform::DuplicateCurrentThreadHandle();
  if (handle == nullptr) handle = platform::CurrentThreadPseudoHandle();
  thread_id = CurrentThreadIdText();
}

LooperThreadImpl::~LooperThreadImpl() {
  if (looper != nullptr) looper->Terminate();
  // The thread's Run uses the looper through this object: it must have ended before the
  // looper reference goes.
  if (thread != nullptr) thread->Join();
  if (thread == nullptr && handle != platform::kInvalidThreadHandle) {
    platform::CloseThreadHandle(handle);
    handle = platform::kInvalidThreadHandle;
  }
  thread_id.clear();
  looper.reset();
  thread.reset();
  start_signal.reset();
}

void* LooperThreadImpl::NativeHandle() { return handle; }

void LooperThreadImpl::Join() {
  if (thread != nullptr) thread->Join();
}

std::string LooperThreadImpl::ThreadId() { return thread_id; }

std::shared_ptr<Looper> LooperThreadImpl::GetLooper() { return looper; }

std::shared_ptr<Looper> CreatePlatformLooper(const char* name) {
  if (std::shared_ptr<Looper> looper = MakeStrategyLooper(name)) return looper;
  return std::make_shared<MessageLooperWin>(name);
}

void DeleteLooperThread(void* looper_thread) { delete static_cast<LooperThread*>(looper_thread); }

}  // namespace base::threading
