#include "base/core/threading/loopers/looper.h"

#include <utility>

#include "base/core/threading/loopers/watchdog.h"
#include "util/init_order.h"

namespace base::threading {

RunnableMessageImpl::RunnableMessageImpl(Task task, const Location& location)
    : name(location.ToString()), task(std::move(task)) {}

int32_t RunnableMessageImpl::GetCode() { return -1; }

int64_t RunnableMessageImpl::GetValue() { return 0; }

void RunnableMessageImpl::Run() { task(); }

const char* RunnableMessageImpl::GetName() { return name.c_str(); }

// The task and the location are parameters taken by value, so both are destroyed before the
// call returns, and the task never runs.
uint64_t EmptyLooperImpl::PostOrRunTask(Task /*task*/, Location /*location*/) { return 0; }

uint64_t EmptyLooperImpl::PostDelayedTask(Task /*task*/, uint64_t /*delay_ms*/,
                                          Location /*location*/) {
  return 0;
}

bool EmptyLooperImpl::RemoveMessage(uint64_t /*id*/) { return true; }

const char* EmptyLooperImpl::GetName() { return "empty"; }

void* EmptyLooperImpl::GetPlatformHandle() { return nullptr; }

void EmptyLooperImpl::Run() {}

void EmptyLooperImpl::RunDueMessages() {}

void EmptyLooperImpl::Terminate() {}

bool EmptyLooperImpl::IsIsolate() { return false; }

void EmptyLooperImpl::SetWatchdog(std::shared_ptr<Watchdog> /*watchdog*/) {}

uint64_t EmptyLooperImpl::PostMsg(std::shared_ptr<Message> /*message*/, int64_t /*delay_ms*/) {
  return 0;
}

std::shared_ptr<Looper> MakeEmptyLooper() { return std::make_shared<EmptyLooperImpl>(); }

const std::shared_ptr<Looper> EmptyLooper
    __attribute__((init_priority(util::kEmptyLooperInitPriority))) = MakeEmptyLooper();

}  // namespace base::threading
